// The emulator commands: installing and updating emulators from their releases, whether each
// system's emulator is ready, detection of emulators installed by hand, BIOS folders and the
// Switch key file.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "app_data.h"
#include "applog.h"
#include "commands/dispatcher.h"
#include "commands/engine_settings.h"
#include "commands/install_turn.h"
#include "detect.h"
#include "engines/engine.h"
#include "engines/folder_swap.h"
#include "engines/release_folders.h"
#include "engines/release_install.h"
#include "engines/release_record.h"
#include "engines/systems.h"
#include "engines/types.h"
#include "settings.h"
#include "util/files.h"
#include "util/test_points.h"
#include "util/text.h"

namespace commands {

namespace fs = std::filesystem;
using engines::types::System;

namespace {

// Whether the system's emulator is ready at its configured path.
bool is_installed(System system, const std::optional<std::string>& path) {
    return engines::engine_for_system(system)->is_installed(path);
}

Result<System> lookup_system(const Args& args) {
    auto id = TRY(args.text("system"));
    auto system = System::from_id(id);
    if (!system) return fail("Système inconnu");
    return *system;
}

Result<fs::path> engine_folder_path(System system) { return TRY(app_data()) / "engines" / std::string(system.id()); }

// A system's install folder, and whether this installation made it.
struct InstallFolder {
    System owner;
    fs::path path;
    bool made = false;
};

Result<InstallFolder> engine_folder(System system) {
    auto folder = TRY(engine_folder_path(system));
    std::error_code ec;
    bool made = fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return InstallFolder{system, folder, made};
}

// Every other system whose emulator is the same program (same name, same executables).
std::vector<System> sharing_systems(System system) {
    const auto& row = system.def();
    std::vector<System> sharing;
    for (System other : System::all()) {
        const auto& candidate = other.def();
        if (other == system || candidate.emulator != row.emulator) continue;
        if (candidate.executables.to_vector() == row.executables.to_vector()) sharing.push_back(other);
    }
    return sharing;
}

// How an installation stores its executable's path in a settings record.
using StorePath = std::function<void(Settings&, const std::string& path)>;

// The releases at the top of the install folder that no stored path uses once the new release
// is in and no running process runs: those the stored paths ran before, and those that earlier
// updates left there (replace_folder never removes the new release's own entries). Of those, only
// a release that holds exactly what it installed goes; one that holds anything else (what the user
// or a portable emulator wrote there, a file changed since) or whose contents are not known (an
// install older than the records) stays whole, and the log says so.
engines::LeftBehind releases_to_remove(System system, const fs::path& folder, const Settings& before,
                                       const Settings& after) {
    const auto records = engines::read_records(folder);
    std::set<fs::path> unused;
    for (auto& release : engines::releases_in(folder, system.def())) unused.insert(std::move(release));
    // Also what a removal stopped midway left of a release, its executable perhaps gone already.
    for (const auto& [name, entry] : records.entries) unused.insert(name);
    for (System any : System::all())
        if (auto path = engine_path(before, any.id()))
            if (auto entry = engines::entry_holding(folder, *path)) unused.insert(*entry);
    for (System any : System::all())
        if (auto path = engine_path(after, any.id()))
            if (auto entry = engines::entry_holding(folder, *path)) unused.erase(*entry);
    // A game still running an older release keeps it until a later update, when it has ended.
    for (const auto& entry : engines::entries_running(folder)) unused.erase(entry);
    // The new release's own entries (a "lib" beside its program) carry its version.
    if (auto version = engines::version_running(folder, engine_path(after, system.id())))
        std::erase_if(unused, [&](const fs::path& entry) {
            auto recorded = records.entries.find(entry.string());
            return recorded != records.entries.end() && recorded->second.version == *version;
        });
    engines::LeftBehind removed;
    const auto& emulator = system.def().emulator;
    for (const auto& entry : unused) {
        switch (engines::entry_state(folder, entry, records)) {
            case engines::EntryState::as_installed: removed.push_back(entry); break;
            case engines::EntryState::changed:
                applog::log("INFO", fmt::format("{} : ancienne version « {} » conservée, elle contient des fichiers "
                                                "qu'elle n'a pas installés",
                                                emulator, text::path_text(entry)));
                break;
            case engines::EntryState::unknown:
                applog::log("INFO",
                            fmt::format("{} : ancienne version « {} » conservée, son contenu d'origine n'est pas connu",
                                        emulator, text::path_text(entry)));
                break;
        }
    }
    return removed;
}

// Says in the log what the install kept of the user's changes, and where the release's own lies.
void log_kept_changes(std::string_view emulator, const engines::KeptChanges& kept) {
    for (const auto& change : kept) {
        const auto path = text::path_text(change.path), kept_at = text::path_text(change.kept_at);
        if (change.kind == engines::KeptChange::Kind::changed_file)
            applog::log("INFO", fmt::format("{} : « {} » a été modifié ou créé après l'installation : il est conservé, "
                                            "la nouvelle version de ce fichier est à côté, « {} »",
                                            emulator, path, kept_at));
        else
            applog::log("INFO", fmt::format("{} : la nouvelle version met autre chose à la place de « {} » ; "
                                            "son ancien contenu est conservé dans « {} »",
                                            emulator, path, kept_at));
    }
}

// Runs the engine's install into its folder. The new release takes the folder's place holding
// the older releases too, so the stored paths still run what they ran; only then are the paths
// moved to it, and only then do the older releases that nothing uses leave. Wherever the process
// stops, every stored path thus runs a release that is there, whose recorded version lies beside
// it; a settings write that fails puts the old folder back. A failure is logged with its text
// alone, and takes away the install folder when this installation made it.
// `change` says what the install does to the folder ("installé", "mis à jour"); it is refused at
// the swap too when something runs from the folder by then (started by hand while the release
// downloaded): the folder's turn keeps the program's own launches out until the end.
Result<void> run_install(App& app, System system, std::string_view change, const InstallFolder& folder,
                         const StorePath& store) {
    auto refuse_if_in_use = [&]() -> Result<void> { return refuse_while_running(folder.owner, change); };
    auto store_after_swap = [&](const fs::path& executable) -> Result<engines::LeftBehind> {
        // Checked before anything is stored: a failure here puts the old folder back.
        const std::string path = TRY(engines::stored_path_text(executable));
        Settings before;
        test_points::reach("settings");
        auto after = TRY(settings::update_settings([&](Settings& s) {
            before = s;
            store(s, path);
        }));
        test_points::reach("cleanup");
        return releases_to_remove(system, folder.path, before, after);
    };
    engines::KeptChanges kept;
    auto installed = engines::engine_for_system(system)->install(folder.path, app.endpoints(),
                                                                 {refuse_if_in_use, store_after_swap}, kept);
    if (!installed) {
        // Removes the folder only while it is empty, as a failed install left it.
        if (folder.made) ::rmdir(folder.path.c_str());
        applog::log("ERROR", installed.error());
        return fail(installed.error());
    }
    log_kept_changes(system.def().emulator, kept);
    return {};
}

Result<void> install_system(App& app, System system) {
    auto turn = TRY(take_install_turn(system));
    auto settings = TRY(settings::load_settings());
    if (is_installed(system, engine_path(settings, system.id()))) return {};
    TRY_VOID(refuse_while_running(system, "installé"));
    auto folder = TRY(engine_folder(system));
    applog::log("INFO", fmt::format("Installation de l'émulateur {}", system.id()));
    return run_install(app, system, "installé", folder, [&](Settings& s, const std::string& path) {
        set_engine_path(s, system.id(), path);
        // A program shared with other systems serves them too, unless they were given one.
        for (System other : sharing_systems(system))
            if (!engine_path(s, other.id())) set_engine_path(s, other.id(), path);
    });
}

Result<Json> install_engine(App& app, const Args& args) {
    auto system = TRY(lookup_system(args));
    return answer_nothing(install_system(app, system));
}

Json report(System system, std::string_view status, std::string_view message) {
    Json out = Json::object();
    out["system"] = system.id();
    out["status"] = status;
    out["message"] = message;
    return out;
}

Result<Json> install_all_engines(App& app, const Args&) {
    Json reports = Json::array();
    std::vector<std::string_view> installed_now;
    for (System system : System::all()) {
        const auto& row = system.def();
        // Read afresh: paths stored by the installations of this run count.
        auto settings = TRY(settings::load_settings());
        Json outcome;
        if (is_installed(system, engine_path(settings, system.id()))) {
            outcome = report(system, "skipped", "déjà installé");
        } else if (!row.github_repo && system != System::Ds) {
            outcome = report(system, "skipped", fmt::format("installation manuelle : {}", row.download_page));
        } else if (row.experimental) {
            outcome = report(system, "skipped", "expérimental : jamais installé automatiquement");
        } else if (std::find(installed_now.begin(), installed_now.end(), row.emulator) != installed_now.end()) {
            outcome = report(system, "skipped", "partagé avec un autre système");
        } else {
            // The start record's keys are in alphabetical order, unlike the reports.
            Json start = Json::object();
            start["message"] = row.emulator;
            start["status"] = "start";
            start["system"] = system.id();
            app.emit("install-progress", start);
            auto done = install_system(app, system);
            if (done) {
                installed_now.push_back(row.emulator);
                outcome = report(system, "ok", row.emulator);
            } else {
                outcome = report(system, "error", done.error());
            }
        }
        app.emit("install-progress", outcome);
        reports.push_back(std::move(outcome));
    }
    return reports;
}

// The system whose install folder an update of `system` replaces: the one its stored path lies
// in, when that folder is the install folder of a system that runs the same program (Game Boy
// runs Game Boy Advance's), so that the systems sharing it stay on one release with their files;
// its own otherwise.
System folder_owner(System system, const Settings& settings) {
    auto path = engine_path(settings, system.id());
    auto root = app_data();
    if (!path || !root) return system;
    auto entry = engines::entry_holding(*root / "engines", *path);
    for (System other : sharing_systems(system))
        if (entry && entry->string() == other.id()) return other;
    return system;
}

Result<Json> update_engine(App& app, const Args& args) {
    auto system = TRY(lookup_system(args));
    if (!system.def().github_repo) return fail("Mise à jour automatique indisponible pour cet émulateur");
    auto owner = folder_owner(system, TRY(settings::load_settings()));
    auto turn = TRY(take_install_turn(owner));
    TRY_VOID(refuse_while_running(owner, "mis à jour"));
    auto folder = TRY(engine_folder(owner));
    // Every system whose path lies in the install folder follows the new release; a path chosen
    // elsewhere stays.
    TRY_VOID(run_install(app, system, "mis à jour", folder, [&](Settings& s, const std::string& path) {
        set_engine_path(s, system.id(), path);
        for (System any : System::all())
            if (auto stored = engine_path(s, any.id()); stored && engines::entry_holding(folder.path, *stored))
                set_engine_path(s, any.id(), path);
    }));
    applog::log("INFO", fmt::format("{} mis à jour", system.def().emulator));
    return Json(nullptr);
}

Result<Json> check_engine_update(App& app, const Args& args) {
    auto system = TRY(lookup_system(args));
    const auto& repo = system.def().github_repo;
    if (!repo) return fail("Pas de vérification de mise à jour pour cet émulateur");
    auto latest = TRY(engines::generic::latest_tag(*repo, app.endpoints()));
    auto settings = TRY(settings::load_settings());
    auto path = engine_path(settings, system.id());
    // The version of the release the stored path runs, which an update killed midway may not have
    // moved yet, read in the install folder it lies in (Game Boy runs Game Boy Advance's).
    auto engines_root = TRY(app_data()) / "engines";
    auto holding = path ? engines::entry_holding(engines_root, *path) : std::nullopt;
    auto folder = holding ? engines_root / *holding : TRY(engine_folder_path(system));
    auto version = engines::version_running(folder, path);
    Json out = Json::object();
    out["installed"] = version ? Json(*version) : Json(nullptr);
    out["latest"] = latest;
    out["update_available"] = version && *version != latest;
    return out;
}

Result<Json> engine_status(App&, const Args& args) {
    auto system = TRY(lookup_system(args));
    auto settings = TRY(settings::load_settings());
    return Json(is_installed(system, engine_path(settings, system.id())));
}

Result<Json> engines_status(App&, const Args&) {
    auto settings = TRY(settings::load_settings());
    Json out = Json::object();
    for (System system : System::all())
        out[std::string(system.id())] = is_installed(system, engine_path(settings, system.id()));
    return out;
}

Result<Json> detect_engines(App&, const Args&) {
    Json out = Json::array();
    for (const auto& found : detect::detect_engines()) out.push_back(to_json_value(found));
    return out;
}

Result<Json> apply_detected_engines(App&, const Args&) {
    auto settings = TRY(settings::load_settings());
    // A working path is never replaced; an absent, blank or stale one is.
    auto replaces_nothing_working = [](const Settings& s, const detect::DetectedEngine& found) {
        return !is_installed(*System::from_id(found.system), engine_path(s, found.system));
    };
    std::vector<detect::DetectedEngine> kept;
    for (auto& found : detect::detect_engines())
        if (replaces_nothing_working(settings, found)) kept.push_back(std::move(found));
    Json out = Json::array();
    if (kept.empty()) return out;
    TRY(settings::update_settings([&](Settings& s) {
        // Checked again on the file as it is now: an install that finished meanwhile keeps its path.
        std::erase_if(kept, [&](const auto& found) { return !replaces_nothing_working(s, found); });
        for (const auto& found : kept) set_engine_path(s, found.system, found.path);
    }));
    for (const auto& found : kept) out.push_back(to_json_value(found));
    return out;
}

Result<Json> bios_status(App&, const Args& args) {
    auto system = TRY(lookup_system(args));
    auto settings = TRY(settings::load_settings());
    std::optional<std::string> dir;
    if (auto it = settings.bios_dirs.find(std::string(system.id())); it != settings.bios_dirs.end()) dir = it->second;
    return to_json_value(detect::bios_status(system.def(), dir));
}

Result<Json> set_bios_dir(App&, const Args& args) {
    auto system = TRY(lookup_system(args));
    auto dir = TRY(args.optional_text("dir"));
    std::string trimmed = dir ? text::trim(*dir) : "";
    TRY(settings::update_settings([&](Settings& s) {
        if (trimmed.empty())
            s.bios_dirs.erase(std::string(system.id()));
        else
            s.bios_dirs[std::string(system.id())] = trimmed;
    }));
    return Json(nullptr);
}

Result<Json> switch_keys_status(App&, const Args&) { return to_json_value(detect::switch_keys_status()); }

}  // namespace

std::vector<Command> engine_commands() {
    return {
        {"install_engine", Kind::Async, install_engine},
        {"install_all_engines", Kind::Async, install_all_engines},
        {"update_engine", Kind::Async, update_engine},
        {"check_engine_update", Kind::Async, check_engine_update},
        {"engine_status", Kind::Sync, engine_status},
        {"engines_status", Kind::Sync, engines_status},
        {"detect_engines", Kind::Sync, detect_engines},
        {"apply_detected_engines", Kind::Sync, apply_detected_engines},
        {"bios_status", Kind::Sync, bios_status},
        {"set_bios_dir", Kind::Sync, set_bios_dir},
        {"switch_keys_status", Kind::Sync, switch_keys_status},
    };
}

}  // namespace commands
