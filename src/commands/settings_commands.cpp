// The commands through which the page reads and changes the settings.
#include <algorithm>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "commands/engine_settings.h"
#include "engines/types.h"
#include "program_fields.h"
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

// The fields a save may change: those the page names in `fields` (the ones the user changed on
// it), or every field when it names none.
Result<std::vector<std::string>> fields_to_save(const Args& args) {
    const auto& every = settings::field_names();
    auto named = TRY(args.optional_texts("fields"));
    if (!named) return every;
    for (const auto& name : *named)
        if (std::find(every.begin(), every.end(), name) == every.end())
            return fail(args.invalid("fields", fmt::format("unknown field `{}`", name)));
    return *named;
}

// The credentials among the fields a save changes.
std::vector<std::string_view> credentials_among(const std::vector<std::string>& fields) {
    std::vector<std::string_view> credentials;
    for (auto key : secrets::CREDENTIAL_KEYS)
        if (std::find(fields.begin(), fields.end(), key) != fields.end()) credentials.emplace_back(key);
    return credentials;
}

// The page's fields are laid onto the record stored at the moment of the save, under the lock,
// never onto one read when the page opened: a folder added meanwhile by a drop or by another
// process stays.
Result<Json> save_settings(App& app, const Args& args) {
    const Json* raw = TRY(args.required("settings"));
    auto incoming = settings::from_json_value(*raw);
    if (!incoming) return fail(args.invalid("settings", incoming.error()));
    auto fields = TRY(fields_to_save(args));

    // The page must not choose what program a launch runs: the emulator paths and the SDK
    // folder change only through the file dialog, installation and detection.
    std::erase_if(fields, [](const std::string& name) {
        return std::ranges::find(settings::PROGRAM_FIELDS, name) != settings::PROGRAM_FIELDS.end();
    });
    Settings record = std::move(*incoming);
    record.folders = settings::normalize_folders(record.folders);
    auto credentials = credentials_among(fields);
    // A blank credential is one the user cleared: no value in the file, none in the store.
    for (auto key : credentials)
        if (auto& value = secrets::credential(record, key); value && text::is_blank(*value)) value.reset();

    // What the store holds of the credentials saved, asked before anything is written: put back
    // should the file refuse the save once the store has changed.
    auto stored_before = secrets::entries(secrets::store(), credentials);

    // settings.json is written first, and whole: every field the save names, the credentials as
    // typed among them. The store is changed only once the file is, so a save the file refuses (a
    // full disk, a size limit, a lock error, a record too large) leaves the store as it was, with
    // nothing to put back; and until the store has a credential the file holds it, so a save
    // killed at any moment loses nothing the user typed (the next load moves a credential found
    // in the file to the store). Where the store takes none, which is always so without a secret
    // store, this is the only write.
    auto first = TRY(settings::write_fields_undoably(record, fields, {}));
    Settings written = first.written();

    // The store is asked outside the settings lock: it may take seconds to answer, and the lock
    // would keep every other writer waiting. A credential it refuses stays in the file, as
    // without a secret store, and the next load offers it to the store again; one it took leaves
    // the file, unless another writer has put something else there meanwhile.
    Settings kept = record;
    secrets::persist(kept, secrets::store(), credentials);
    std::vector<std::string_view> taken;
    secrets::Entries changed_in_store;
    for (std::size_t i = 0; i < credentials.size(); ++i) {
        auto key = credentials[i];
        if (secrets::credential(kept, key)) continue;
        changed_in_store.push_back(stored_before[i]);
        if (secrets::credential(record, key)) taken.push_back(key);
    }
    if (!taken.empty()) {
        auto second = settings::update_settings([&](Settings& stored) {
            for (auto key : taken)
                if (auto& value = secrets::credential(stored, key); value == secrets::credential(record, key))
                    value.reset();
        });
        // The refusal is answered only once it is true: the store and the file hold again what
        // they held before the save.
        if (!second) {
            secrets::put_back(secrets::store(), changed_in_store);
            auto undone = first.undo();
            if (!undone)
                return fail(fmt::format("{} ; une partie des réglages est pourtant restée enregistrée ({})",
                                        second.error(), undone.error()));
            return fail(second.error());
        }
        written = std::move(*second);
    }
    apply_watcher(app, app.watcher_state(), written.folders, written.disable_watch);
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

    // The change runs after the branch that made it has ended: what it takes from there, it holds.
    std::function<void(Settings&)> change;
    if (sdk) {
        change = [&chosen_text](Settings& s) { s.android_sdk_path = chosen_text; };
    } else {
        auto system = engines::types::System::from_id(field);
        if (!system) return fail("Champ inconnu");
        change = [&chosen_text, system = *system](Settings& s) { set_engine_path(s, system.id(), chosen_text); };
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
        {"get_settings", Kind::Sync, get_settings},         {"save_settings", Kind::Sync, save_settings},
        {"add_library_path", Kind::Sync, add_library_path}, {"pick_path", Kind::Async, pick_path},
        {"secrets_status", Kind::Blocking, secrets_status},
    };
}

}  // namespace commands
