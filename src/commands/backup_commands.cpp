// The save backup commands: make a backup now, list, restore and delete archives, and open the
// backups folder. Making and restoring run on the blocking pool.
#include "commands/backup_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app_data.h"
#include "applog.h"
#include "backup.h"
#include "commands/dispatcher.h"
#include "commands/engine_settings.h"
#include "runs.h"
#include "settings.h"
#include "util/outside_path.h"
#include "util/process.h"
#include "util/text.h"

namespace commands {

namespace {

constexpr std::uint32_t DEFAULT_BACKUP_KEEP = 10;

// Two backups started in the same second get the same archive name; they take turns, so the
// second replaces the first once it is complete instead of both writing it at once.
std::mutex CREATE_LOCK;

// A backup names every save by its absolute path and a restore writes back to that path, so a
// user folder found relative to the working folder (a bare `dolphin_path`) takes no part: it
// would be another folder, or none, by the time of the restore.
std::vector<std::filesystem::path> absolute_only(std::vector<std::filesystem::path> dirs) {
    std::erase_if(dirs, [](const std::filesystem::path& dir) { return !dir.is_absolute(); });
    return dirs;
}

// The side copies and temporary files a restore leaves beside the saves are not saves: taken,
// they would pile up in every later archive, and come back as files of their own.
void leave_out_restore_leftovers(std::vector<std::filesystem::path>& files) {
    std::erase_if(files,
                  [](const std::filesystem::path& file) { return backup::restore_leftover(file.filename().native()); });
}

}  // namespace

Result<std::uint64_t> create_backup() {
    Settings settings = TRY(settings::load_settings());
    std::vector<library::Game> games;
    {
        auto db = TRY(open_db());
        games = TRY(library::list_games(db));
    }
    auto files = backup::rom_adjacent_saves(games);
    for (const auto& user_dir : absolute_only(dolphin_user_dirs(settings))) {
        auto saves = backup::dolphin_saves(user_dir);
        files.insert(files.end(), saves.begin(), saves.end());
    }
    leave_out_restore_leftovers(files);
    backup::sort_unique(files);
    if (files.empty())
        return fail("Aucune sauvegarde de jeu trouvée (DS : fichiers .sav à côté des ROM ; Dolphin : dossiers GC/Wii)");

    auto folder = TRY(backups_dir());
    std::uint64_t written = 0;
    {
        std::lock_guard lock(CREATE_LOCK);
        backup::clear_partial_archives(folder);
        std::string name = backup::archive_name(library::now_secs());
        written = TRY(backup::create(folder / name, files));
        backup::prune(folder, settings.backup_keep.value_or(DEFAULT_BACKUP_KEEP), name);
    }
    applog::log("INFO", fmt::format("Sauvegarde créée : {} fichier(s)", written));
    return written;
}

namespace {

// Refuses while a game runs, or an emulator opened alone, whoever launched it: its emulator writes
// its save at exit, over what the restore put back.
Result<void> refuse_while_games_run() {
    const auto games = runs::game_runs();
    const auto emulators = runs::emulator_runs();
    if (games.empty() && emulators.empty()) return {};
    std::vector<std::string> names;
    if (!games.empty()) {
        auto db = TRY(open_db());
        for (const auto& run : games) {
            auto game = TRY(library::get_game(db, run.game_id));
            names.push_back(game ? game->title : std::to_string(run.game_id));
        }
    }
    for (const auto& run : emulators)
        if (std::find(names.begin(), names.end(), run.name) == names.end()) names.push_back(run.name);
    return fail(fmt::format("Ferme d'abord {} : une sauvegarde ne peut pas être restaurée pendant qu'un jeu tourne.",
                            text::quoted_list(names)));
}

}  // namespace

Result<std::uint64_t> restore_backup(const std::string& name) {
    if (!backup::safe_name(name)) return fail("Nom de sauvegarde invalide");
    // Held to the end: a launch meanwhile is refused rather than start on saves being written.
    auto restoring = TRY(runs::take_restore_turn());
    TRY_VOID(refuse_while_games_run());
    auto folder = TRY(backups_dir());
    // Only the emulator's path is needed here, so the secret store is left alone.
    Settings settings = TRY(settings::read_settings_from(TRY(settings::settings_path())));
    std::vector<library::Game> games;
    {
        auto db = TRY(open_db());
        // Hidden games too: hiding a game keeps it the user's, and its save comes back with the others.
        games = TRY(library::games_of_system(db, "ds"));
    }
    // The places a backup reads; the emulator's user folders may not exist yet on a new
    // installation, and the restore creates them.
    backup::RestoreTargets targets{backup::ds_save_paths(games), absolute_only(dolphin_user_dir_candidates(settings))};
    auto report = TRY(backup::restore(folder / name, targets));
    for (const auto& left_out : report.left_out)
        applog::log("INFO",
                    fmt::format("Sauvegarde {} : fichier « {} » laissé de côté : c'est une copie de sécurité ou "
                                "un fichier temporaire d'une restauration, pas une sauvegarde",
                                name, outside_path::visible(left_out)));
    for (const auto& shortened : report.shortened_side_copies)
        applog::log("INFO", fmt::format("Sauvegarde {} : copie de sécurité de « {} » gardée sous « {} », le nom "
                                        "habituel étant trop long pour le système de fichiers",
                                        name, outside_path::visible(shortened.original),
                                        outside_path::visible(shortened.side_copy)));
    for (const auto& skipped : report.not_restored)
        applog::log("WARN",
                    fmt::format("Sauvegarde {} : fichier « {} » non restauré : {}", name,
                                outside_path::visible(skipped.original), outside_path::visible(skipped.reason)));
    // A save that already held the archive's bytes is restored as much as one written now: both
    // count, and the log tells them apart.
    std::uint64_t restored = report.restored + report.up_to_date;
    std::string line = fmt::format("Sauvegarde {} restaurée : {} fichier(s)", name, restored);
    if (report.up_to_date > 0)
        line +=
            fmt::format(", dont {} déjà identique(s) à la sauvegarde et laissé(s) tel(s) quel(s)", report.up_to_date);
    applog::log("INFO", line);
    // The saves that could be written are back; the user must still learn that some are not.
    if (!report.not_restored.empty())
        return fail(
            fmt::format("Restauration incomplète : {} fichier(s) non restauré(s) sur {} ; le journal les nomme.",
                        report.not_restored.size(), report.not_restored.size() + restored));
    return restored;
}

namespace {

Result<Json> list_backups(App&, const Args&) { return Json(backup::list(TRY(backups_dir()))); }

Result<Json> delete_backup(App&, const Args& args) {
    auto name = TRY(args.text("name"));
    if (!backup::safe_name(name)) return fail("Nom de sauvegarde invalide");
    auto folder = TRY(backups_dir());
    // Removed as a file: a folder of that name is an error, never emptied.
    if (::unlink((folder / name).c_str()) != 0) return fail(std::error_code(errno, std::generic_category()).message());
    return Json(nullptr);
}

Result<Json> open_backups_dir(App&, const Args&) {
    auto folder = TRY(backups_dir());
    TRY_VOID(process::spawn_detached({"xdg-open", folder.string()}));
    return Json(nullptr);
}

}  // namespace

std::vector<Command> backup_commands() {
    return {
        {"create_backup", Kind::Blocking, [](App&, const Args&) { return answer(create_backup()); }},
        {"list_backups", Kind::Sync, list_backups},
        {"restore_backup", Kind::Blocking,
         [](App&, const Args& args) -> Result<Json> { return answer(restore_backup(TRY(args.text("name")))); }},
        {"delete_backup", Kind::Sync, delete_backup},
        {"open_backups_dir", Kind::Sync, open_backups_dir},
    };
}

}  // namespace commands
