// The game library database: opening library.db (with schema creation and column migration),
// the `Game` record, and the shared reads and writes of the `games` and `play_sessions`
// tables that commands, scanning, import and game launching go through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/types.h"
#include "util/json.h"
#include "util/result.h"
#include "util/sqlite.h"

namespace library {

// One library entry: a row of `games` without its `hidden` column.
struct Game {
    std::int64_t id = 0;
    std::string path;
    std::string system;
    std::string title;
    std::optional<std::string> cover_path;
    bool metadata_checked = false;
    bool favorite = false;
    std::int64_t play_count = 0;
    std::int64_t play_time_secs = 0;
    std::optional<std::int64_t> last_played;
    std::int64_t added_at = 0;
    std::optional<std::string> kind;
    std::optional<std::string> game_id;
    std::optional<std::int64_t> size_bytes;
    bool missing = false;
    bool title_locked = false;
    std::int64_t rating = 0;
    std::optional<std::string> notes;
    std::vector<std::string> tags;
    std::optional<std::string> launch_args;
    std::optional<std::int64_t> year;
    std::optional<std::string> genres;
    std::optional<std::string> developer;
    std::optional<std::string> summary;
    std::optional<std::string> resolution;

    bool operator==(const Game&) const = default;
};

// The JSON form: all 25 keys in declaration order, absent values as null.
void to_json(Json& json, const Game& game);

// The select list of the 25 `Game` columns, in `Game` order.
inline constexpr std::string_view GAME_COLUMNS =
    "id, path, system, title, cover_path, metadata_checked, favorite, play_count, play_time_secs, last_played, "
    "added_at, kind, game_id, size_bytes, missing, title_locked, rating, notes, tags, launch_args, year, genres, "
    "developer, summary, resolution";

// Opens (creating when absent) the database file and brings its schema up to date.
Result<sqlite::Database> open_db(const std::filesystem::path& path);

// Reads one row of a select over GAME_COLUMNS; a value of the wrong type is an error.
Result<Game> row_to_game(const sqlite::Row& row);

// Every visible game, by title ignoring ASCII case.
Result<std::vector<Game>> list_games(sqlite::Database& db);
// The statement list_games runs (list_games_json writes the same rows as text).
std::string list_games_query();
// The games of one system, hidden ones included, in no particular order.
Result<std::vector<Game>> games_of_system(sqlite::Database& db, std::string_view system);
// One game by id, hidden or not; nothing when no row has the id.
Result<std::optional<Game>> get_game(sqlite::Database& db, std::int64_t id);
// Records a finished play of `secs` seconds (negative counts as 0) that ends now.
Result<void> record_play(sqlite::Database& db, std::int64_t game_id, std::int64_t secs);
// Adds a game, or refreshes the row that already has this path (missing cleared; kind, game
// id and size replaced where given). True when a new row was added.
Result<bool> insert_game_full(sqlite::Database& db, std::string_view path, engines::types::System system,
                              std::string_view title, const std::optional<std::string>& kind,
                              const std::optional<std::string>& game_id, std::optional<std::int64_t> size_bytes);
// Gives the game at this path the system its file now shows: a file scanned while it was still
// being copied (a cue sheet before its data track, a CHD half written) may have shown another.
Result<void> set_system(sqlite::Database& db, std::string_view path, engines::types::System system);
// A set of stored paths that can be asked with a string_view.
struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

// Sets the `missing` flag of every row (hidden ones included) from the file system and
// answers how many rows are missing. Rows whose path is in `present` (files a scan has just
// seen) count as there without a second look.
Result<std::uint64_t> refresh_missing(sqlite::Database& db, const PathSet& present = {});
// A stored tag list: a JSON array of strings, or (anything else) no tags.
std::vector<std::string> parse_tags(std::string_view stored);
// Trimmed, non-empty, unique ignoring ASCII case, at most 20 tags of at most 32 characters.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);
// The stored form of a tag list: NULL when empty, else a compact JSON array.
std::optional<std::string> tags_column(const std::vector<std::string>& tags);

// The clock as whole seconds since the Unix epoch; 0 before the epoch.
std::int64_t now_secs();

}  // namespace library

namespace commands {

// A fresh connection to library.db in the application data folder.
Result<sqlite::Database> open_db();

}  // namespace commands
