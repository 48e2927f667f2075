/*
 * Keeps the game library in an SQLite file. `open_db` sets a busy timeout, creates the two tables
 * when absent and adds any `games` columns the file lacks; the other functions read and write rows
 * through `sqlite::Database`. `row_to_game` turns rows into `Game` values by column position, so
 * the column list in `GAME_COLUMNS` must keep that order. Tags are stored as a compact JSON array
 * text: they are normalized before storing and parsed leniently on reading. Each play adds a row
 * to `play_sessions` and also updates the per-game counters in `games`.
 */
#include "library.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "app_data.h"
#include "engines/systems.h"
#include "util/text.h"

namespace library {

namespace {

// URI lets `file:` names through; with NOMUTEX the connection must not be used by two threads at
// once without outside locking.
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A statement that meets another process's lock waits up to 5 s before failing as busy.
constexpr int BUSY_TIMEOUT_MS = 5000;

// The first release's schema: CREATE IF NOT EXISTS never alters an existing table, so new columns
// belong in MIGRATIONS, not here.
constexpr const char* CREATE_GAMES =
    "CREATE TABLE IF NOT EXISTS games (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    path TEXT NOT NULL UNIQUE,\n"
    "    system TEXT NOT NULL,\n"
    "    title TEXT NOT NULL,\n"
    "    cover_path TEXT,\n"
    "    metadata_checked INTEGER NOT NULL DEFAULT 0\n"
    ");";

// No foreign key ties a session to its game; the index serves lookups by game.
constexpr const char* CREATE_SESSIONS =
    "CREATE TABLE IF NOT EXISTS play_sessions (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    game_id INTEGER NOT NULL,\n"
    "    started_at INTEGER NOT NULL,\n"
    "    secs INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_sessions_game ON play_sessions(game_id);";

// One column to add: its name, and the SQL text that follows the name in ADD COLUMN.
struct Migration {
    std::string_view column;
    std::string_view declaration;
};

// Columns added after the first release; an older file gains the ones it lacks, in this order.
constexpr Migration MIGRATIONS[] = {
    {"favorite", "INTEGER NOT NULL DEFAULT 0"},
    {"play_count", "INTEGER NOT NULL DEFAULT 0"},
    {"play_time_secs", "INTEGER NOT NULL DEFAULT 0"},
    {"last_played", "INTEGER"},
    {"added_at", "INTEGER NOT NULL DEFAULT 0"},
    {"hidden", "INTEGER NOT NULL DEFAULT 0"},
    {"kind", "TEXT"},
    {"game_id", "TEXT"},
    {"size_bytes", "INTEGER"},
    {"missing", "INTEGER NOT NULL DEFAULT 0"},
    {"title_locked", "INTEGER NOT NULL DEFAULT 0"},
    {"rating", "INTEGER NOT NULL DEFAULT 0"},
    {"notes", "TEXT"},
    {"tags", "TEXT"},
    {"launch_args", "TEXT"},
    {"year", "INTEGER"},
    {"genres", "TEXT"},
    {"developer", "TEXT"},
    {"summary", "TEXT"},
    {"resolution", "TEXT"},
};

// Limits applied by normalize_tags: tags past the 20th kept one are dropped, and each kept tag is
// cut to 32 characters.
constexpr std::size_t MAX_TAGS = 20;
constexpr std::size_t MAX_TAG_CHARS = 32;

// The second column (index 1) of table_info's rows is the column name.
Result<std::set<std::string>> games_columns(sqlite::Database& db) {
    std::set<std::string> present;
    auto info = TRY(db.prepare("PRAGMA table_info(games)"));
    while (TRY(info.step())) present.insert(TRY(info.row().text(1)));
    return present;
}

bool lacks_a_column(const std::set<std::string>& present) {
    return std::any_of(std::begin(MIGRATIONS), std::end(MIGRATIONS),
                       [&](const Migration& m) { return !present.contains(std::string(m.column)); });
}

// Two processes may open a new file at the same moment (the window while a command-line scan
// starts): the columns are read again under the write lock, so only one of them adds each column.
// The additions commit together; a failure adds none and the next opening tries again.
Result<void> migrate_columns(sqlite::Database& db) {
    // Fast path: when every column is present, no write lock is taken.
    if (!lacks_a_column(TRY(games_columns(db)))) return {};
    // IMMEDIATE takes the write lock at once, so a second process waits here (up to the busy
    // timeout) instead of reading a stale column list.
    TRY_VOID(db.exec_batch("BEGIN IMMEDIATE"));
    auto added = [&]() -> Result<void> {
        auto present = TRY(games_columns(db));
        for (const auto& migration : MIGRATIONS) {
            if (present.contains(std::string(migration.column))) continue;
            TRY_VOID(db.exec_batch(
                fmt::format("ALTER TABLE games ADD COLUMN {} {};", migration.column, migration.declaration)));
        }
        return db.exec_batch("COMMIT");
    }();
    // The transaction may still be open after a failed ALTER or COMMIT. The rollback's own error
    // is dropped so the caller sees the first failure.
    if (!added && db.in_transaction()) (void)db.exec_batch("ROLLBACK");
    return added;
}

}  // namespace

// Anything other than a JSON array of strings gives an empty list, never a partial one: a single
// non-string element empties the whole result.
std::vector<std::string> parse_tags(std::string_view stored) {
    auto parsed = jsonutil::parse_strict(stored);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> tags;
    tags.reserve(parsed->size());
    for (const auto& tag : *parsed) {
        if (!tag.is_string()) return {};
        tags.push_back(tag.get<std::string>());
    }
    return tags;
}

namespace {

// Whether the file system can give the path's metadata, following links.
bool file_exists(const std::string& path) {
    struct stat info;
    // stat fails for a dangling link and for a path the process cannot reach, so such a path
    // counts as missing.
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Absent optionals become JSON null rather than missing keys; `tags` is always an array, empty
// when there are none.
void to_json(Json& json, const Game& game) {
    auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    json = Json::object();
    json["id"] = game.id;
    json["path"] = game.path;
    json["system"] = game.system;
    json["title"] = game.title;
    json["cover_path"] = optional(game.cover_path);
    json["metadata_checked"] = game.metadata_checked;
    json["favorite"] = game.favorite;
    json["play_count"] = game.play_count;
    json["play_time_secs"] = game.play_time_secs;
    json["last_played"] = optional(game.last_played);
    json["added_at"] = game.added_at;
    json["kind"] = optional(game.kind);
    json["game_id"] = optional(game.game_id);
    json["size_bytes"] = optional(game.size_bytes);
    json["missing"] = game.missing;
    json["title_locked"] = game.title_locked;
    json["rating"] = game.rating;
    json["notes"] = optional(game.notes);
    json["tags"] = game.tags;
    json["launch_args"] = optional(game.launch_args);
    json["year"] = optional(game.year);
    json["genres"] = optional(game.genres);
    json["developer"] = optional(game.developer);
    json["summary"] = optional(game.summary);
    json["resolution"] = optional(game.resolution);
}

// Clamped at 0, so a clock set before 1970 never stores a negative time.
std::int64_t now_secs() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(0, secs.count());
}

// The order matters. The timeout must be set before any statement can meet another process's lock,
// and both tables must exist before migrate_columns reads table_info.
Result<sqlite::Database> open_db(const std::filesystem::path& path) {
    auto db = TRY(sqlite::Database::open(path, OPEN_FLAGS));
    TRY_VOID(db.set_busy_timeout(BUSY_TIMEOUT_MS));
    TRY_VOID(db.exec_batch(CREATE_GAMES));
    TRY_VOID(db.exec_batch(CREATE_SESSIONS));
    TRY_VOID(migrate_columns(db));
    return db;
}

// Reads columns 0 to 24 by position, so the SELECT must list them in this order. Any other failed
// read fails the whole row.
Result<Game> row_to_game(const sqlite::Row& row) {
    Game game;
    game.id = TRY(row.i64(0));
    game.path = TRY(row.text(1));
    game.system = TRY(row.text(2));
    game.title = TRY(row.text(3));
    game.cover_path = TRY(row.optional_text(4));
    game.metadata_checked = TRY(row.flag(5));
    game.favorite = TRY(row.flag(6));
    game.play_count = TRY(row.i64(7));
    game.play_time_secs = TRY(row.i64(8));
    game.last_played = TRY(row.optional_i64(9));
    game.added_at = TRY(row.i64(10));
    game.kind = TRY(row.optional_text(11));
    game.game_id = TRY(row.optional_text(12));
    game.size_bytes = TRY(row.optional_i64(13));
    game.missing = TRY(row.flag(14));
    game.title_locked = TRY(row.flag(15));
    game.rating = TRY(row.i64(16));
    game.notes = TRY(row.optional_text(17));
    // A damaged tags text reads as no tags rather than making the game unreadable.
    if (!row.is_null(18)) game.tags = parse_tags(TRY(row.text_view(18)));
    game.launch_args = TRY(row.optional_text(19));
    game.year = TRY(row.optional_i64(20));
    game.genres = TRY(row.optional_text(21));
    game.developer = TRY(row.optional_text(22));
    game.summary = TRY(row.optional_text(23));
    game.resolution = TRY(row.optional_text(24));
    return game;
}

std::string list_games_query() {
    // Hidden games are left out; NOCASE folds only ASCII letters, so other case differences still
    // sort apart.
    return fmt::format("SELECT {} FROM games WHERE hidden = 0 ORDER BY title COLLATE NOCASE", GAME_COLUMNS);
}

Result<std::vector<Game>> list_games(sqlite::Database& db) {
    auto statement = TRY(db.prepare(list_games_query()));
    std::vector<Game> games;
    while (TRY(statement.step())) games.push_back(TRY(row_to_game(statement.row())));
    return games;
}

Result<std::vector<Game>> games_of_system(sqlite::Database& db, std::string_view system) {
    // Unlike list_games, this includes hidden games and gives no order.
    auto statement = TRY(db.prepare(fmt::format("SELECT {} FROM games WHERE system = ?1", GAME_COLUMNS)));
    TRY_VOID(statement.bind({system}));
    std::vector<Game> games;
    while (TRY(statement.step())) games.push_back(TRY(row_to_game(statement.row())));
    return games;
}

Result<std::optional<Game>> get_game(sqlite::Database& db, std::int64_t id) {
    auto statement = TRY(db.prepare(fmt::format("SELECT {} FROM games WHERE id = ?1", GAME_COLUMNS)));
    TRY_VOID(statement.bind({id}));
    // No matching row gives an empty optional, not an error.
    if (!TRY(statement.step())) return std::optional<Game>();
    return std::optional(TRY(row_to_game(statement.row())));
}

Result<void> record_play(sqlite::Database& db, std::int64_t game_id, std::int64_t secs) {
    // Negative durations count as 0. started_at is worked back from now: secs = 90 at now = 1000
    // stores started_at = 910.
    secs = std::max<std::int64_t>(0, secs);
    // Two commits on purpose: the session row stays even when the counters cannot be updated.
    TRY(db.execute("INSERT INTO play_sessions (game_id, started_at, secs) VALUES (?1, ?2, ?3)",
                   {game_id, now_secs() - secs, secs}));
    // An unknown game_id updates no row and is not an error; the session row inserted above stays.
    TRY(
        db.execute("UPDATE games SET play_count = play_count + 1, play_time_secs = play_time_secs + ?1,\n"
                   "            last_played = ?2 WHERE id = ?3",
                   {secs, now_secs(), game_id}));
    return {};
}

Result<bool> insert_game_full(sqlite::Database& db, std::string_view path, engines::types::System system,
                              std::string_view title, const std::optional<std::string>& kind,
                              const std::optional<std::string>& game_id, std::optional<std::int64_t> size_bytes) {
    // A new path affects one row; because `path` is UNIQUE, a path already stored is ignored and
    // affects zero rows.
    auto added =
        TRY(db.execute("INSERT OR IGNORE INTO games (path, system, title, added_at, kind, game_id, size_bytes)\n"
                       "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       {path, system.id(), title, now_secs(), kind, game_id, size_bytes}));
    if (added == 1) return true;
    // For a known path, the game is marked present again, and each of kind, game_id and size_bytes
    // is replaced only by a non-null new value; system, title and added_at stay as stored.
    TRY(
        db.execute("UPDATE games SET missing = 0,\n"
                   "               kind = COALESCE(?2, kind), game_id = COALESCE(?3, game_id),\n"
                   "               size_bytes = COALESCE(?4, size_bytes)\n"
                   "             WHERE path = ?1",
                   {path, kind, game_id, size_bytes}));
    // false means the path was already in the library, not a failure.
    return false;
}

Result<void> set_system(sqlite::Database& db, std::string_view path, engines::types::System system) {
    // An unknown path changes nothing and is not an error.
    TRY(db.execute("UPDATE games SET system = ?2 WHERE path = ?1", {path, system.id()}));
    return {};
}

// Returns how many games are missing now. Paths in `present` count as there without touching the
// disk; every other path is checked with stat.
Result<std::uint64_t> refresh_missing(sqlite::Database& db, const PathSet& present) {
    struct Entry {
        std::int64_t id;
        std::string path;  // empty when the file is known to be there
        bool known_present;
        bool missing;
    };
    // Only rows that need a look or a write are kept: after a scan that is usually none.
    std::vector<Entry> entries;
    {
        // The block scope ends this reading statement before any update runs.
        auto statement = TRY(db.prepare("SELECT id, path, missing FROM games"));
        while (TRY(statement.step())) {
            auto row = statement.row();
            auto path = TRY(row.text_view(1));
            bool known_present = present.contains(path);
            bool missing = TRY(row.flag(2));
            // A file known to be present that is already marked present needs neither a check nor
            // a write.
            if (known_present && !missing) continue;
            entries.push_back(
                {TRY(row.i64(0)), known_present ? std::string() : std::string(path), known_present, missing});
        }
    }
    // One commit for all the changed flags; a failure keeps the updates made before it.
    return sqlite::in_one_commit<std::uint64_t>(db, [&]() -> Result<std::uint64_t> {
        std::uint64_t missing = 0;
        for (const auto& entry : entries) {
            // A row marked missing whose path is in `present` is set to 0 and not counted; a row
            // outside `present` whose stat still fails is not rewritten, but it is counted.
            bool now_missing = !entry.known_present && !file_exists(entry.path);
            if (now_missing != entry.missing)
                TRY(db.execute("UPDATE games SET missing = ?1 WHERE id = ?2", {now_missing, entry.id}));
            if (now_missing) ++missing;
        }
        return missing;
    });
}

// Trims each tag and drops empty ones and repeats that differ only in ASCII case, so the first
// spelling wins. It keeps at most 20 tags and cuts each kept tag to 32 characters.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> kept;
    for (const auto& tag : tags) {
        std::string trimmed = text::trim(tag);
        if (trimmed.empty() || kept.size() >= MAX_TAGS) continue;
        bool duplicate = false;
        for (const auto& other : kept)
            if (text::ascii_iequals(other, trimmed)) duplicate = true;
        if (duplicate) continue;
        kept.push_back(text::first_chars(trimmed, MAX_TAG_CHARS));
    }
    return kept;
}

// With no tags the column stores NULL rather than "[]". Reading gives an empty list either way.
std::optional<std::string> tags_column(const std::vector<std::string>& tags) {
    if (tags.empty()) return std::nullopt;
    return jsonutil::compact(Json(tags));
}

}  // namespace library

namespace commands {

// The library file lives in the app data folder; a failure to locate that folder is returned
// unchanged.
Result<sqlite::Database> open_db() {
    auto folder = TRY(app_data());
    return library::open_db(folder / "library.db");
}

}  // namespace commands
