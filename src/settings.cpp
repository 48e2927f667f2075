/*
 * settings.json is read and written through one field list, visit_fields, which drives the JSON
 * reader, the writer, copies of fields by name and text lookups, so all 36 keys stay in one order.
 * Every writer goes through lock_settings, which takes the in-process mutex and then a lock file
 * other processes share, and reads the file again under it before changing it.
 * write_fields_undoably keeps the previous file aside, as a hard link or as its text, so undo can
 * restore it whole or, when someone wrote meanwhile, restore only its fields. load_settings fills
 * credentials from the secret store and moves plain ones out of the file.
 */
#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "app_data.h"
#include "secrets.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace {

// Visits the 36 fields in file order; the one list of names the reader and writer share.
template <class S, class F>
void visit_fields(S& s, F&& f) {
    // The order matters: the array form of the file is read by position in this order.
    f("folders", s.folders);
    f("dolphin_path", s.dolphin_path);
    f("melonds_path", s.melonds_path);
    f("switch_path", s.switch_path);
    f("android_sdk_path", s.android_sdk_path);
    f("igdb_client_id", s.igdb_client_id);
    f("igdb_client_secret", s.igdb_client_secret);
    f("thegamesdb_api_key", s.thegamesdb_api_key);
    f("theme", s.theme);
    f("auto_update", s.auto_update);
    f("language", s.language);
    f("fullscreen", s.fullscreen);
    f("auto_scan", s.auto_scan);
    f("dolphin_args", s.dolphin_args);
    f("melonds_args", s.melonds_args);
    f("switch_args", s.switch_args);
    f("android_cold_boot", s.android_cold_boot);
    f("confirm_before_launch", s.confirm_before_launch);
    f("accent", s.accent);
    f("resolution_preset", s.resolution_preset);
    f("resolution_custom", s.resolution_custom);
    f("vsync", s.vsync);
    f("speed_limit_percent", s.speed_limit_percent);
    f("aspect_ratio", s.aspect_ratio);
    f("disable_sdl_tweaks", s.disable_sdl_tweaks);
    f("sdl_mappings", s.sdl_mappings);
    f("sdl_mappings_file", s.sdl_mappings_file);
    f("gamepad_deadzone", s.gamepad_deadzone);
    f("gamepad_swap_ab", s.gamepad_swap_ab);
    f("auto_scan_minutes", s.auto_scan_minutes);
    f("close_to_tray", s.close_to_tray);
    f("disable_watch", s.disable_watch);
    f("backup_keep", s.backup_keep);
    f("engine_paths", s.engine_paths);
    f("engine_args", s.engine_args);
    f("bios_dirs", s.bios_dirs);
}

// Must equal the number of f calls in visit_fields; the array form refuses longer arrays against
// it.
constexpr std::size_t kFieldCount = 36;

// --- writing one value -------------------------------------------------------------------------

template <class T>
Json write_value(const T& value) {
    return Json(value);
}

template <class T>
Json write_value(const std::optional<T>& value) {
    // An absent optional is written as JSON null, so every key is present in the file.
    return value ? write_value(*value) : Json(nullptr);
}

Json write_value(const std::map<std::string, std::string>& map) {
    Json object = Json::object();
    for (const auto& [key, value] : map) object[key] = value;
    return object;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    auto out = path;
    out += std::string(suffix);
    return out;
}

// Lower-cased, with backslashes as slashes: the form in which nesting of folders is compared.
std::string folder_key(std::string_view folder) {
    // For example "D:\Games" and "d:/games" both give "d:/games".
    std::string key = text::unicode_lower(folder);
    for (char& c : key)
        if (c == '\\') c = '/';
    return key;
}

}  // namespace

Json to_json_value(const Settings& settings) {
    Json object = Json::object();
    visit_fields(settings, [&](const char* name, const auto& field) { object[name] = write_value(field); });
    return object;
}

namespace settings {

std::mutex WRITE_LOCK;

// Two forms are read: an object keyed by field name, and a positional array.
Result<Settings> from_json_value(const Json& value) {
    Settings settings;
    if (value.is_object()) {
        Result<void> outcome;
        visit_fields(settings, [&](const char* name, auto& field) {
            // The first failure stops all further reads; keys missing from the object keep their
            // Settings default, and keys not in the list are ignored.
            if (!outcome) return;
            auto it = value.find(name);
            if (it == value.end()) return;
            auto read = jsonutil::read_value(*it, field);
            // The error names the key, e.g. "... for key `theme`".
            if (!read) outcome = fail(fmt::format("{} for key `{}`", read.error(), name));
        });
        if (!outcome) return fail(outcome.error());
        return settings;
    }
    if (value.is_array()) {
        // A shorter array is accepted and its missing trailing fields keep their defaults; 37
        // elements or more are refused.
        if (value.size() > kFieldCount)
            return fail(
                fmt::format("invalid length {}, expected struct Settings with {} elements", value.size(), kFieldCount));
        std::size_t index = 0;
        Result<void> outcome;
        visit_fields(settings, [&](const char* /*name*/, auto& field) {
            // Element i fills the i-th visited field; reading stops at the first error or when the
            // array runs out.
            if (!outcome || index >= value.size()) return;
            outcome = jsonutil::read_value(value[index++], field);
        });
        if (!outcome) return fail(outcome.error());
        return settings;
    }
    // A number, string, boolean or null at the top is a type error.
    return fail(jsonutil::invalid_type(value, "struct Settings"));
}

Result<std::filesystem::path> settings_path() {
    auto dir = TRY(commands::app_data());
    return dir / "settings.json";
}

Result<Settings> read_settings_from(const std::filesystem::path& path) {
    struct stat info {};
    // A file that cannot be stat'ed, e.g. not yet created, gives defaults with no error; a read
    // failure after that is returned.
    if (::stat(path.c_str(), &info) != 0) return Settings{};
    auto content = TRY(files::read_text_file(path, MAX_FILE_BYTES));
    auto parsed = jsonutil::parse_strict(content);
    if (parsed) {
        auto settings = from_json_value(*parsed);
        if (settings) return settings;
    }
    // Keep the damaged file aside so nothing the user typed is lost, then carry on with defaults.
    (void)files::replace_file(with_suffix(path, ".bak"), content, 0600);
    // Parse and type errors thus never fail the load; a failed .bak write is ignored, and an
    // earlier .bak is replaced.
    return Settings{};
}

Result<std::string> file_text(const Settings& settings) {
    // MAX_FILE_BYTES >> 20 shows the limit in mebibytes in the message.
    std::string content = jsonutil::pretty(to_json_value(settings));
    // A file the next read would refuse would leave the user with no settings at all.
    if (content.size() > MAX_FILE_BYTES)
        return fail(
            fmt::format("Réglages trop volumineux : settings.json ne peut dépasser {} Mio, rien n'a été enregistré",
                        MAX_FILE_BYTES >> 20));
    return content;
}

namespace {

Result<void> write_text_to(const std::filesystem::path& path, std::string_view content) {
    // A write killed midway left a copy of the settings, which may hold credentials.
    files::clear_dead_temporaries(path.parent_path());
    // The file may hold credentials the secret store refused: readable by the user alone.
    return files::replace_file(path, content, 0600);
}

}  // namespace

Result<void> write_settings_to(const std::filesystem::path& path, const Settings& settings) {
    // The size check comes first, so an oversized record leaves the file as it was.
    std::string content = TRY(file_text(settings));
    return write_text_to(path, content);
}

const std::vector<std::string>& field_names() {
    // Built once from a default Settings, in visit order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        Settings probe;
        visit_fields(probe, [&](const char* name, auto&) { all.emplace_back(name); });
        return all;
    }();
    return names;
}

void copy_fields(const Settings& from, Settings& to, const std::vector<std::string>& names) {
    // For each field of `to` whose name is listed, `from` is scanned for the field of that name;
    // listed names that match no field are ignored.
    visit_fields(to, [&](const char* name, auto& target) {
        if (std::find(names.begin(), names.end(), name) == names.end()) return;
        // The same field of `from`: the one visited under the same name.
        visit_fields(from, [&](const char* source_name, const auto& source) {
            // The type test is at compile time, so an assignment is only instantiated between
            // fields of the same type.
            if constexpr (std::is_same_v<std::decay_t<decltype(source)>, std::decay_t<decltype(target)>>)
                if (std::string_view(source_name) == name) target = source;
        });
    });
}

namespace {

template <class S>
auto* find_text_field(S& settings, std::string_view key) {
    // A pointer to std::optional<std::string>, const when S is const, since theme is such a field;
    // it stays null for unknown names and for fields of other types, such as folders.
    decltype(&settings.theme) found = nullptr;
    visit_fields(settings, [&](const char* name, auto& field) {
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::optional<std::string>>)
            if (name == key) found = &field;
    });
    return found;
}

}  // namespace

std::optional<std::string>* text_field(Settings& settings, std::string_view key) {
    return find_text_field(settings, key);
}

const std::optional<std::string>* text_field(const Settings& settings, std::string_view key) {
    return find_text_field(settings, key);
}

std::vector<std::string> normalize_folders(const std::vector<std::string>& folders) {
    std::vector<std::string> kept;
    for (const auto& entry : folders) {
        std::string folder = text::trim(entry);
        // Only entries of two or more characters lose their trailing separators, so "/" stays the
        // root, while "//" becomes empty and is dropped.
        if (folder.size() >= 2)
            while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        if (folder.empty()) continue;
        bool seen = false;
        for (const auto& earlier : kept)
            if (text::ascii_iequals(earlier, folder)) seen = true;
        if (!seen) kept.push_back(std::move(folder));
    }

    std::vector<std::string> keys;
    for (const auto& folder : kept) keys.push_back(folder_key(folder));
    std::vector<std::string> result;
    for (std::size_t f = 0; f < kept.size(); ++f) {
        bool nested = false;
        for (std::size_t g = 0; g < kept.size() && !nested; ++g) {
            // After the duplicate pass, only the entry itself has the same text.
            if (kept[g] == kept[f]) continue;
            std::string parent = keys[g];
            while (!parent.empty() && parent.back() == '/') parent.pop_back();
            parent += '/';
            // Trailing slashes are stripped and one added, e.g. "/home/a" gives "/home/a/", a
            // prefix of "/home/a/games" (dropped) but not of "/home/ab"; the root "/" gives "/"
            // and so contains every absolute folder.
            nested = keys[f].rfind(parent, 0) == 0;
        }
        if (!nested) result.push_back(kept[f]);
    }
    return result;
}

Result<WriteLock> lock_settings() {
    // The thread mutex is taken before the file lock; WriteLock holds both until destroyed, and a
    // failure in between releases the mutex on return.
    std::unique_lock threads(WRITE_LOCK);
    auto path = TRY(settings_path());
    auto processes = TRY(files::lock_file(files::lock_file_for(path)));
    return WriteLock{std::move(threads), std::move(processes)};
}

Result<Settings> update_settings(const std::function<void(Settings&)>& change) {
    // The file is read under the lock, so `change` sees its current state and no other writer gets
    // between the read and the write.
    auto lock = TRY(lock_settings());
    auto path = TRY(settings_path());
    auto settings = TRY(read_settings_from(path));
    change(settings);
    TRY_VOID(write_settings_to(path, settings));
    return settings;
}

// aside_ is exchanged to nullopt so the moved-from object's destructor does not unlink the link
// this one now owns.
UndoableWrite::UndoableWrite(UndoableWrite&& other) noexcept
    : path_(std::move(other.path_)),
      aside_(std::exchange(other.aside_, std::nullopt)),
      before_text_(std::move(other.before_text_)),
      before_(std::move(other.before_)),
      written_(std::move(other.written_)),
      written_text_(std::move(other.written_text_)),
      fields_(std::move(other.fields_)) {}

UndoableWrite::~UndoableWrite() {
    // Dropping the link ends any whole restore; the settings file itself is not touched.
    if (aside_) ::unlink(aside_->name.c_str());
}

Result<void> UndoableWrite::undo() {
    auto lock = TRY(lock_settings());
    auto now = files::read_file(path_, MAX_FILE_BYTES);
    // The file can be swapped back whole only while it holds exactly what was written; a failed
    // read falls through to the field merge.
    if (now && *now == written_text_) {
        if (before_text_) return write_text_to(path_, *before_text_);
        // rename puts the old file back over the path in one step; with no link and no kept text,
        // the file is deleted.
        int undone = aside_ ? ::rename(aside_->name.c_str(), path_.c_str()) : ::unlink(path_.c_str());
        if (undone != 0) return fail(std::system_category().message(errno));
        // The rename consumed the link, so the destructor must not unlink it.
        aside_.reset();
        return {};
    }
    // Someone wrote since: only this write's fields go back to their earlier values, and the other
    // changes stay.
    auto current = TRY(read_settings_from(path_));
    copy_fields(before_, current, fields_);
    return write_settings_to(path_, current);
}

Result<UndoableWrite> write_fields_undoably(const Settings& from, const std::vector<std::string>& fields,
                                            const std::vector<std::string>& later_fields) {
    auto lock = TRY(lock_settings());
    UndoableWrite write;
    write.path_ = TRY(settings_path());
    write.before_ = TRY(read_settings_from(write.path_));
    write.written_ = write.before_;
    copy_fields(from, write.written_, fields);
    // later_fields are only checked for size: the file must still fit once they are copied too,
    // but they are not written now.
    Settings with_later = write.written_;
    copy_fields(from, with_later, later_fields);
    if (auto fits = file_text(with_later); !fits) return fail(fits.error());
    write.written_text_ = TRY(file_text(write.written_));

    // Taken before the write, so the link keeps the old file's content.
    auto aside = files::link_temporary(write.path_);
    if (aside) {
        write.aside_ = std::move(*aside);
    } else {
        // A file system without hard links: the text is kept instead, and putting it back needs
        // room on the disk.
        auto text = files::read_file(write.path_, MAX_FILE_BYTES);
        // With neither a link nor the old text, nothing could be undone, so nothing is written.
        if (!text) return fail(aside.error());
        write.before_text_ = std::move(*text);
    }
    TRY_VOID(write_text_to(write.path_, write.written_text_));
    // fields_ is set only once the write succeeded.
    write.fields_ = fields;
    return write;
}

namespace {

// Plain credentials found in the file go to the secret store, then leave the file. The store is
// asked before the lock is taken: it may take seconds to answer, and the lock is the other
// writers' (other processes' too). Under the lock the file, read again, loses only the
// credentials it still holds as they were stored, so a save made meanwhile is kept. Any failure
// leaves the move to the next load.
void move_plain_credentials(const std::filesystem::path& path, Settings as_read, SecretStore& store) {
    std::vector<std::string_view> plain;
    for (auto key : secrets::CREDENTIAL_KEYS) {
        const auto& value = secrets::credential(as_read, key);
        // Only keys holding a non-blank value as read are moved.
        if (value && !text::is_blank(*value)) plain.push_back(key);
    }
    Settings moved = as_read;
    // persist clears each stored field in `moved`; when nothing was stored there is nothing to
    // clear and no lock is taken.
    if (secrets::persist(moved, store, plain) == 0) return;

    auto lock = lock_settings();
    if (!lock) return;
    auto current = read_settings_from(path);
    if (!current) return;
    bool cleared = false;
    for (auto key : plain) {
        auto& now = secrets::credential(*current, key);
        // A key is skipped when the store refused it (it is still in `moved`) or when its file
        // value changed since `as_read`, e.g. a new value saved meanwhile.
        if (secrets::credential(moved, key) || now != secrets::credential(as_read, key)) continue;
        now.reset();
        cleared = true;
    }
    // The file is rewritten only when a key was cleared; a failure is ignored and the move is
    // tried again on the next load.
    if (cleared) (void)write_settings_to(path, *current);
}

}  // namespace

Result<Settings> load_settings() {
    auto path = TRY(settings_path());
    auto settings = TRY(read_settings_from(path));
    Settings as_read = settings;
    // The returned settings hold plain and stored credentials alike; the move changes only the
    // file and the store.
    if (secrets::merge(settings, secrets::store())) move_plain_credentials(path, std::move(as_read), secrets::store());
    return settings;
}

}  // namespace settings
