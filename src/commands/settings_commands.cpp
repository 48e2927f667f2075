// The commands through which the page reads and changes the settings.
#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "commands/engine_settings.h"
#include "engines/types.h"
#include "secrets.h"
#include "settings.h"
#include "util/text.h"
#include "watcher.h"

namespace commands {

namespace {

Result<Json> get_settings(App&, const Args&) {
    auto settings = TRY(settings::load_settings());
    return to_json_value(settings);
}

Result<Json> save_settings(App& app, const Args& args) {
    const Json* raw = TRY(args.required("settings"));
    auto incoming = settings::from_json_value(*raw);
    if (!incoming) return fail(args.invalid("settings", incoming.error()));

    // Moves plain credentials into the secret store first: it may take the settings lock itself.
    TRY(settings::load_settings());
    TRY(settings::update_settings([&](Settings& stored) {
        Settings record = *incoming;
        // The page must not choose what program a launch runs: the emulator paths and the SDK
        // folder change only through the file dialog, installation and detection, so they are
        // taken from the file as it is now.
        record.dolphin_path = stored.dolphin_path;
        record.melonds_path = stored.melonds_path;
        record.switch_path = stored.switch_path;
        record.android_sdk_path = stored.android_sdk_path;
        record.engine_paths = stored.engine_paths;
        record.folders = settings::normalize_folders(record.folders);
        secrets::persist(record, secrets::store());
        stored = std::move(record);
    }));
    apply_watcher(app, app.watcher_state(), incoming->folders, incoming->disable_watch);
    return Json(nullptr);
}

Result<Json> add_library_path(App&, const Args& args) {
    auto path_text = TRY(args.text("path"));
    std::filesystem::path path(path_text);
    std::error_code ec;
    std::filesystem::path folder;
    if (std::filesystem::is_directory(path, ec)) {
        folder = path;
    } else {
        // A dropped file adds the folder that holds it.
        if (path.empty() || path == path.root_path()) return fail("Chemin invalide");
        folder = path.parent_path();
    }
    if (!std::filesystem::is_directory(folder, ec)) return fail("Ce chemin n'est pas un dossier");
    std::string added = text::path_text(folder);

    TRY(settings::update_settings([&](Settings& stored) {
        stored.folders.push_back(added);
        stored.folders = settings::normalize_folders(stored.folders);
    }));
    return Json(added);
}

Result<Json> pick_path(App& app, const Args& args) {
    auto field = TRY(args.text("field"));
    bool sdk = field == "android_sdk_path";
    auto chosen = TRY(app.pick_path(sdk ? DialogKind::Folder : DialogKind::File));
    if (!chosen) return Json(nullptr);
    std::string chosen_text = text::utf8_lossy(*chosen);

    std::function<void(Settings&)> change;
    if (sdk) {
        change = [&](Settings& s) { s.android_sdk_path = chosen_text; };
    } else {
        auto system = engines::types::System::from_id(field);
        if (!system) return fail("Champ inconnu");
        change = [&](Settings& s) { set_engine_path(s, system->id(), chosen_text); };
    }
    TRY(settings::update_settings(change));
    return Json(chosen_text);
}

Result<Json> secrets_status(App&, const Args&) {
    try {
        return Json(secrets::status(secrets::store()));
    } catch (...) {
        return Json("file");
    }
}

}  // namespace

std::vector<Command> settings_commands() {
    return {
        {"get_settings", Kind::Sync, get_settings},
        {"save_settings", Kind::Sync, save_settings},
        {"add_library_path", Kind::Sync, add_library_path},
        {"pick_path", Kind::Async, pick_path},
        {"secrets_status", Kind::Blocking, secrets_status},
    };
}

}  // namespace commands
