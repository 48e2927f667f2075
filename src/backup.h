// Save backups: the zip archives of the `backups` folder, what goes into them (the DS saves
// beside the game files and the GameCube/Wii emulator's save folders), their listing and
// pruning, and putting their files back. The commands around them are in
// commands/backup_commands.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library.h"
#include "util/json.h"
#include "util/result.h"

namespace backup {

// One element of an archive's manifest.json: an entry name and the absolute path it came from.
// `original` is the path as text (invalid UTF-8 replaced by U+FFFD); when that text does not say
// the path's bytes exactly, `original_bytes` carries them in base64. Readers that know only the
// first two members ignore the third.
struct ManifestEntry {
    std::string archive;
    std::string original;
    std::optional<std::string> original_bytes{};

    bool operator==(const ManifestEntry&) const = default;
};

// One archive of the backups folder, as the interface lists it.
struct BackupInfo {
    std::string name;  // the file name, invalid UTF-8 replaced
    std::uint64_t size_bytes = 0;
    std::int64_t created_at = 0;  // the file's modification time, Unix seconds

    bool operator==(const BackupInfo&) const = default;
};
void to_json(Json& json, const BackupInfo& info);

// The last entry of every archive: the ManifestEntry list as JSON.
inline constexpr std::string_view MANIFEST_NAME = "manifest.json";
// The side copy that restore makes of a file before replacing it.
inline constexpr std::string_view SIDE_COPY_SUFFIX = ".kestrova-bak";
// The extensions of DS save files, which lie beside the game file, in the order they are tried.
inline constexpr std::string_view DS_SAVE_EXTENSIONS[] = {"sav", "dsv", "duc"};
// The folders of a GameCube/Wii user folder that hold saves, in the order they are walked.
inline constexpr std::string_view DOLPHIN_SAVE_FOLDERS[] = {"GC", "Wii", "StateSaves"};

// The text after the last "." of a file name; empty when there is none or when the only "."
// starts the name (".zip" has no extension).
std::string_view file_extension(std::string_view file_name);

// "backup-{12-digit seconds}.zip" for a moment in Unix seconds (before the epoch counts as 0).
std::string archive_name(std::int64_t unix_secs);

// Whether an archive name from the interface may be joined to the backups folder: ends with
// ".zip", holds no "/" nor "\" and no "..".
bool safe_name(std::string_view name);

// Where the DS games of the list keep their saves: the game file's path with the extension sav,
// dsv or duc, whether or not such a file exists.
std::vector<std::filesystem::path> ds_save_paths(const std::vector<library::Game>& games);

// The DS save files (same name as the game file with the extension sav, dsv or duc) that exist
// beside the DS games of the list, links followed.
std::vector<std::filesystem::path> rom_adjacent_saves(const std::vector<library::Game>& games);

// Every regular file below the GC, Wii and StateSaves folders of one user folder of the
// GameCube/Wii emulator; those folders may be links, nothing below them is followed.
std::vector<std::filesystem::path> dolphin_saves(const std::filesystem::path& user_dir);

// Whether a file name is one that a restore leaves beside the saves, which is never a save: a
// side copy (shortened ones included, as all end with SIDE_COPY_SUFFIX), or a restore's temporary
// file, whether in the short form of files::create_temporary_at or the earlier
// ".{name}.kestrova-tmp-{pid}-{n}".
bool restore_leftover(std::string_view file_name);

// The name of the side copy of the file `file_name` in a folder whose names hold at most
// `name_max` bytes: the name with SIDE_COPY_SUFFIX appended when that fits; otherwise the name
// cut short (on a character boundary), "~" and a digest of the whole name, so that two long names
// that begin alike keep side copies of their own.
std::string side_copy_name(std::string_view file_name, std::size_t name_max);
// Whether side_copy_name shortens the name of `file_name` in such a folder.
bool side_copy_shortened(std::string_view file_name, std::size_t name_max);

// Sorts paths component by component (names as bytes, a leading part first) and drops the
// paths equal to an earlier one by their components.
void sort_unique(std::vector<std::filesystem::path>& paths);

// Writes the files into a new archive at `archive` (entries "files/{position}/{name}", then
// manifest.json), through a temporary file renamed into place, so a failure leaves nothing at
// that name. A file that cannot be read is left out. Answers the number of files written.
Result<std::uint64_t> create(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& files);

// The manifest's text: pretty JSON with two-space indentation, "[]" when empty.
std::string manifest_text(const std::vector<ManifestEntry>& entries);
// Reads a manifest: one JSON array of {archive, original[, original_bytes]} objects (or
// two-element arrays).
Result<std::vector<ManifestEntry>> parse_manifest(std::string_view text);

// The manifest element of a file stored under the entry name `archive`.
ManifestEntry manifest_entry(std::string archive, const std::filesystem::path& original);
// The exact bytes of the path an element names, or why they are not known: `original_bytes`
// decoded, which must give `original` back as text; otherwise `original`, unless it holds a
// U+FFFD, which stands for bytes that are lost.
Result<std::string> original_path(const ManifestEntry& entry);

// The archives ("*.zip") of the folder, newest name first; an unreadable folder gives none.
std::vector<BackupInfo> list(const std::filesystem::path& folder);

// Whether a file name is one that archive_name makes: "backup-", 12 digits, ".zip".
bool own_archive_name(std::string_view name);

// The name of an archive while a backup writes it: `archive_name` with ".part-{writer}-{n}"
// added, `writer` being the writing process and `n` telling apart the archives one process
// writes. It has no ".zip" extension, so a listing never shows it.
std::string partial_archive_name(std::string_view archive_name, pid_t writer, unsigned n);
// The process that writes a partial archive, read from its name: a name partial_archive_name
// makes from an own_archive_name, or that name with "." and six characters added, the zip
// library's own file while it writes. Nothing for any other name.
std::optional<pid_t> partial_archive_writer(std::string_view name);

// Removes what backups that were killed left in the folder: the partial archives of processes
// that no longer run. A partial archive of a live process, this one's included, is still being
// written and stays. Answers how many files were removed.
std::uint64_t clear_partial_archives(const std::filesystem::path& folder);

// Removes the program's own archives (named by archive_name, regular files) beyond the newest
// `keep` (0 counts as 1); `just_written` is always one of those kept. Zips named by hand and
// anything that is not a regular file are left alone. Answers how many were removed; failures
// are passed over.
std::uint64_t prune(const std::filesystem::path& folder, std::uint32_t keep, std::string_view just_written);

// Where a restore may write, which is where a backup reads: the DS save files of the library's
// games, and files below the save folders of the GameCube/Wii emulator's user folders, which are
// created when missing (a restore onto a new installation).
struct RestoreTargets {
    std::vector<std::filesystem::path> ds_saves;
    std::vector<std::filesystem::path> dolphin_user_dirs;
};

// A manifest entry that was not written back, and why, in words for the log.
struct NotRestored {
    std::string original;
    std::string reason;

    bool operator==(const NotRestored&) const = default;
};

// A side copy kept under a shortened name, as the whole name with its suffix was too long.
struct ShortenedSideCopy {
    std::string original;
    std::string side_copy;  // the path it was kept at

    bool operator==(const ShortenedSideCopy&) const = default;
};

struct RestoreReport {
    std::uint64_t restored = 0;    // files written back
    std::uint64_t up_to_date = 0;  // files that already held the archive's bytes, left untouched
    std::vector<NotRestored> not_restored;
    // Entries of an older archive that hold a restore's side copy or temporary file: not saves,
    // so passed over without making the restore incomplete.
    std::vector<std::string> left_out;
    std::vector<ShortenedSideCopy> shortened_side_copies;
};

// Writes the archive's files back to the paths its manifest names (their exact bytes), each
// after a side copy of the file it replaces; a file that already holds the entry's bytes is
// neither written nor given a side copy, so the side copy of an earlier restore stays. A DS save
// that is the user's link to a regular file is written through, a link below the emulator's save
// folders is refused.
// Each destination is written once, and each archive entry to one destination at most. An entry
// that is refused or fails is reported and the others go on; the side copies and temporary files
// of a restore that an older archive holds are passed over. Fails only when the archive or its
// manifest cannot be read.
Result<RestoreReport> restore(const std::filesystem::path& archive, const RestoreTargets& targets);

}  // namespace backup
