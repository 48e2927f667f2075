// The library commands of the interface: listing, per-game edits, the read-only views, export
// and import, and the system list. Each opens its own connection and answers at once.
#include <algorithm>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "commands/game_list.h"
#include "engines/systems.h"
#include "library.h"
#include "library_json.h"
#include "library_transfer.h"
#include "library_views.h"
#include "util/files.h"
#include "util/text.h"

namespace commands {

// One system as the interface's system list shows it.
struct SystemInfo {
    std::string id;
    std::string label;
    std::string emulator;
    std::vector<std::string> extensions;
    // True exactly when the system's definition names a github_repo.
    bool can_install = false;
    bool experimental = false;
    std::string download_page;
    // Set by list_systems from the system's identity, not from its definition.
    bool display_cli = false;
    std::vector<std::string> bios_files;
};

// Writes every field under a key of the same name; list_systems relies on it when it turns its
// vector into Json.
void to_json(Json& json, const SystemInfo& info) {
    json = Json::object();
    json["id"] = info.id;
    json["label"] = info.label;
    json["emulator"] = info.emulator;
    json["extensions"] = info.extensions;
    json["can_install"] = info.can_install;
    json["experimental"] = info.experimental;
    json["download_page"] = info.download_page;
    json["display_cli"] = info.display_cli;
    json["bios_files"] = info.bios_files;
}

namespace {

using engines::types::System;

// Upper bound of set_rating's clamp; the lower bound is 0.
constexpr std::int64_t MAX_RATING = 5;

// Notes and launch arguments: trimmed, and nothing stored when nothing is left.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
    // An absent value stays absent, so the update sets the column to NULL.
    if (!value) return std::nullopt;
    std::string trimmed = text::trim(*value);
    // Whitespace-only input also stores NULL rather than an empty string.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Runs one update statement on a fresh connection; answers the number of changed rows.
Result<std::uint64_t> update(std::string_view sql, std::initializer_list<sqlite::Param> params) {
    // Each call opens its own connection, and a failure to open is returned as the update's error
    // without running the statement.
    auto db = TRY(open_db());
    return db.execute(sql, params);
}

// The game list shared by find_duplicates, library_stats and both exports, read through
// library::list_games on a fresh connection.
Result<std::vector<library::Game>> visible_games() {
    auto db = TRY(open_db());
    return library::list_games(db);
}

// Written straight as text (see library_json.h), and kept while the database is unchanged.
Result<Answer> list_games(App&, const Args&) { return Answer::json_text(TRY(game_list_text())); }

Result<Json> set_rating(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    // The rating is clamped, not refused: 7 is stored as 5 and -2 as 0.
    auto rating = std::clamp<std::int64_t>(TRY(args.i64("rating")), 0, MAX_RATING);
    TRY(update("UPDATE games SET rating = ?1 WHERE id = ?2", {rating, id}));
    return Json(nullptr);
}

Result<Json> rename_game(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    std::string title = text::trim(TRY(args.text("title")));
    // A blank title is refused before any connection is opened, so nothing is written.
    if (title.empty()) return fail("Le titre ne peut pas être vide");
    // The new title and title_locked = 1 are set in the same statement, so the title is never
    // changed here without the lock.
    TRY(update("UPDATE games SET title = ?1, title_locked = 1 WHERE id = ?2", {title, id}));
    return Json(nullptr);
}

Result<Json> set_favorite(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    // Unlike stop_game's force, this flag is required: a call without favorite fails.
    bool favorite = TRY(args.flag("favorite"));
    TRY(update("UPDATE games SET favorite = ?1 WHERE id = ?2", {favorite, id}));
    return Json(nullptr);
}

Result<Json> hide_game(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    TRY(update("UPDATE games SET hidden = 1 WHERE id = ?1", {id}));
    return Json(nullptr);
}

Result<Json> unhide_all_games(App&, const Args&) {
    // The answer is the number of changed rows; the WHERE clause limits that count to games that
    // were actually hidden.
    return answer(update("UPDATE games SET hidden = 0 WHERE hidden = 1", {}));
}

Result<Json> set_notes(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    auto notes = trimmed_or_none(TRY(args.optional_text("notes")));
    TRY(update("UPDATE games SET notes = ?1 WHERE id = ?2", {notes, id}));
    return Json(nullptr);
}

Result<Json> set_launch_args(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    auto launch_args = trimmed_or_none(TRY(args.optional_text("args")));
    TRY(update("UPDATE games SET launch_args = ?1 WHERE id = ?2", {launch_args, id}));
    return Json(nullptr);
}

Result<Json> set_tags(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    // The normalized list, not the one sent, is stored and also answered, so the page shows what
    // the column holds.
    auto tags = library::normalize_tags(TRY(args.texts("tags")));
    TRY(update("UPDATE games SET tags = ?1 WHERE id = ?2", {library::tags_column(tags), id}));
    return Json(tags);
}

Result<Json> reset_metadata(App&, const Args& args) {
    // With no gameId every game is unchecked; with one, only that row.
    auto id = TRY(args.optional_i64("gameId"));
    if (id)
        TRY(update("UPDATE games SET metadata_checked = 0 WHERE id = ?1", {*id}));
    else
        TRY(update("UPDATE games SET metadata_checked = 0", {}));
    return Json(nullptr);
}

Result<Json> cleanup_missing(App&, const Args&) {
    auto db = TRY(open_db());
    // The missing flags are refreshed first so the delete sees current ones; missing games that
    // are hidden are kept, and the answer is the number of deleted rows.
    TRY(library::refresh_missing(db));
    return answer(db.execute("DELETE FROM games WHERE missing = 1 AND hidden = 0"));
}

Result<Json> find_duplicates(App&, const Args&) {
    auto games = TRY(visible_games());
    return Json(library::find_duplicates(games));
}

Result<Json> game_sessions(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    auto db = TRY(open_db());
    return answer(library::game_sessions(db, id));
}

Result<Json> playtime_by_day(App&, const Args& args) {
    // The days argument is optional and passed on as is, so an absent value reaches
    // playtime_by_day as nullopt.
    auto days = TRY(args.optional_i64("days"));
    auto db = TRY(open_db());
    return answer(library::playtime_by_day(db, days));
}

Result<Json> library_stats(App&, const Args&) {
    auto games = TRY(visible_games());
    return Json(library::stats(games));
}

// ---- export and import ----

// An export of 50,000 games is about 30 MB; the cap only stops a device or a runaway file.
constexpr std::size_t MAX_IMPORT_BYTES = std::size_t{512} << 20;

Result<Json> export_library(App&, const Args& args) {
    auto path = TRY(args.text("path"));
    auto games = TRY(visible_games());
    // The chosen file is written with mode 0644, and the answer is the number of exported games.
    TRY_VOID(files::replace_chosen_file(path, library::to_export_json(games), 0644));
    return Json(games.size());
}

Result<Json> export_csv(App&, const Args& args) {
    auto path = TRY(args.text("path"));
    auto games = TRY(visible_games());
    // Same games and mode as export_library, only the format differs; the answer is the game
    // count.
    TRY_VOID(files::replace_chosen_file(path, library::to_csv(games), 0644));
    return Json(games.size());
}

Result<Json> import_library(App&, const Args& args) {
    auto path = TRY(args.text("path"));
    // Reading fails for a file above MAX_IMPORT_BYTES, 512 MiB (512 << 20), before anything
    // reaches the database.
    auto content = TRY(files::map_text_file(path, MAX_IMPORT_BYTES));
    auto db = TRY(open_db());
    // content stays alive until import_export returns, since text() is read from it during the
    // import.
    return answer(library::import_export(db, content.text()));
}

// ---- systems ----

Result<Json> list_systems(App&, const Args&) {
    // Reserved for System::COUNT entries, one per system that System::all yields.
    std::vector<SystemInfo> infos;
    infos.reserve(System::COUNT);
    for (System system : System::all()) {
        const auto& def = system.def();
        infos.push_back({
            .id = std::string(def.id),
            .label = std::string(def.label),
            .emulator = std::string(def.emulator),
            .extensions = def.extensions.to_vector(),
            .can_install = def.github_repo.has_value(),
            .experimental = def.experimental,
            .download_page = std::string(def.download_page),
            // Only Dolphin takes the per-game display options on its command line.
            .display_cli = system == System::GamecubeWii,
            .bios_files = def.bios_files.to_vector(),
        });
    }
    // Serialized through the to_json above, one object per system.
    return Json(infos);
}

}  // namespace

// Every library command is Sync; none of them is sent to the blocking pool.
std::vector<Command> library_commands() {
    return {
        {"list_games", Kind::Sync, list_games},
        {"set_rating", Kind::Sync, set_rating},
        {"rename_game", Kind::Sync, rename_game},
        {"set_favorite", Kind::Sync, set_favorite},
        {"hide_game", Kind::Sync, hide_game},
        {"unhide_all_games", Kind::Sync, unhide_all_games},
        {"set_notes", Kind::Sync, set_notes},
        {"set_launch_args", Kind::Sync, set_launch_args},
        {"set_tags", Kind::Sync, set_tags},
        {"reset_metadata", Kind::Sync, reset_metadata},
        {"cleanup_missing", Kind::Sync, cleanup_missing},
        {"find_duplicates", Kind::Sync, find_duplicates},
        {"game_sessions", Kind::Sync, game_sessions},
        {"playtime_by_day", Kind::Sync, playtime_by_day},
        {"library_stats", Kind::Sync, library_stats},
        {"export_library", Kind::Sync, export_library},
        {"import_library", Kind::Sync, import_library},
        {"export_csv", Kind::Sync, export_csv},
        {"list_systems", Kind::Sync, list_systems},
    };
}

}  // namespace commands
