// The user's settings: the Settings record, its file settings.json in the application data folder,
// and the rules by which that file is read, written and changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_lock.h"
#include "util/files.h"
#include "util/json.h"
#include "util/result.h"

struct Settings {
    std::vector<std::string> folders;
    std::optional<std::string> dolphin_path;
    std::optional<std::string> melonds_path;
    std::optional<std::string> switch_path;
    std::optional<std::string> android_sdk_path;
    std::optional<std::string> igdb_client_id;
    std::optional<std::string> igdb_client_secret;
    std::optional<std::string> thegamesdb_api_key;
    std::optional<std::string> theme;
    std::optional<bool> auto_update;
    std::optional<std::string> language;
    bool fullscreen = false;
    bool auto_scan = false;
    std::optional<std::string> dolphin_args;
    std::optional<std::string> melonds_args;
    std::optional<std::string> switch_args;
    bool android_cold_boot = false;
    bool confirm_before_launch = false;
    std::optional<std::string> accent;
    std::optional<std::string> resolution_preset;
    std::optional<std::uint8_t> resolution_custom;
    std::optional<bool> vsync;
    std::optional<std::uint32_t> speed_limit_percent;
    std::optional<std::string> aspect_ratio;
    bool disable_sdl_tweaks = false;
    std::optional<std::string> sdl_mappings;
    std::optional<std::string> sdl_mappings_file;
    std::optional<double> gamepad_deadzone;
    bool gamepad_swap_ab = false;
    std::optional<std::uint32_t> auto_scan_minutes;
    bool close_to_tray = false;
    bool disable_watch = false;
    std::optional<std::uint32_t> backup_keep;
    std::map<std::string, std::string> engine_paths;
    std::map<std::string, std::string> engine_args;
    std::map<std::string, std::string> bios_dirs;

    bool operator==(const Settings&) const = default;
};

// All 36 keys, in the order of the file.
Json to_json_value(const Settings& settings);

namespace settings {

// The largest settings.json the program reads, and so the largest it writes: a record that the
// read would refuse is refused when written, and the file stays as it was.
inline constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

// Serialises every change of settings.json among the threads of this process. On its own it does
// not keep other processes out: take lock_settings(), which holds it. It covers the file only:
// the secret store, which may take seconds to answer, is never asked while it is held.
extern std::mutex WRITE_LOCK;

// Held around a read-modify-write of settings.json, so that threads of this process and other
// processes (the window and kestrova-cmd) take turns: WRITE_LOCK, then the settings' lock file
// (files::lock_file_for).
struct WriteLock {
    std::unique_lock<std::mutex> threads;
    files::FileLock processes;
};

// Waits for the other writers, then takes the lock. Whoever holds it reads the file again before
// changing it: a record read earlier may miss a change another writer made meanwhile.
Result<WriteLock> lock_settings();

// Reads a settings record from JSON (an object, or an array of values in field order). Strict:
// a wrong type, a null for a non-optional field or too many array elements is an error.
Result<Settings> from_json_value(const Json& value);

// settings.json in the application data folder (created on every call).
Result<std::filesystem::path> settings_path();

// The file's record, without the secret store. A missing file gives the defaults; an unparsable
// one is copied to settings.json.bak and gives the defaults; an unreadable one is an error.
Result<Settings> read_settings_from(const std::filesystem::path& path);

// The text of settings.json for the record, or the refusal of a record whose file would pass
// MAX_FILE_BYTES.
Result<std::string> file_text(const Settings& settings);

// Writes the record through a temporary file of its own and a rename; a record whose file would
// pass MAX_FILE_BYTES is refused and nothing is written. The caller holds lock_settings().
Result<void> write_settings_to(const std::filesystem::path& path, const Settings& settings);

// The keys of the 36 fields, in file order.
const std::vector<std::string>& field_names();

// Copies the fields named in `names` (keys of the file) from `from` onto `to`; other fields of
// `to` stay as they are. Names that are not fields are ignored.
void copy_fields(const Settings& from, Settings& to, const std::vector<std::string>& names);

// The text field of the record under its key in the file, or nullptr when no text field has
// that key.
std::optional<std::string>* text_field(Settings& settings, std::string_view key);
const std::optional<std::string>* text_field(const Settings& settings, std::string_view key);

// Cleans the library folder list: trimmed, trailing separators dropped, case-insensitive
// duplicates and folders nested in another entry removed; order kept.
std::vector<std::string> normalize_folders(const std::vector<std::string>& folders);

// Read-modify-write of the file's own contents under lock_settings() (credentials of the secret
// store are not filled in); returns the record written.
Result<Settings> update_settings(const std::function<void(Settings&)>& change);

// A write of settings.json that can still be taken back, the first of two writes that make one
// change: the file as it was stays aside, a second name for its data, until this is destroyed.
class UndoableWrite {
public:
    UndoableWrite(UndoableWrite&& other) noexcept;
    UndoableWrite& operator=(UndoableWrite&&) = delete;
    ~UndoableWrite();

    const Settings& written() const { return written_; }

    // Puts settings.json back as it was before the write, by a rename that writes no data: a full
    // disk or a size limit that refused the second write cannot refuse it (where the file system
    // has no hard links, the old text is written again instead). Should another writer have
    // changed the file since, its change stays and only the fields this write changed are set
    // back, by a write of their own.
    Result<void> undo();

private:
    friend Result<UndoableWrite> write_fields_undoably(const Settings&, const std::vector<std::string>&,
                                                       const std::vector<std::string>&);
    UndoableWrite() = default;

    std::filesystem::path path_;
    std::optional<files::TemporaryLink> aside_;
    std::optional<std::string> before_text_;  // instead of aside_ where the file system has no links
    Settings before_;
    Settings written_;
    std::string written_text_;
    std::vector<std::string> fields_;
};

// Lays the `fields` of `from` onto the stored record under lock_settings(), as update_settings
// does. The change is refused, and nothing written, when the record would not fit in the file
// once the `later_fields` of `from` are laid on it as well: a second write of those cannot then
// be refused for its size.
Result<UndoableWrite> write_fields_undoably(const Settings& from, const std::vector<std::string>& fields,
                                            const std::vector<std::string>& later_fields);

// The settings as the program uses them: the file re-read, with each credential the file lacks
// taken from the secret store; plain credentials found in the file move to the store.
Result<Settings> load_settings();

}  // namespace settings
