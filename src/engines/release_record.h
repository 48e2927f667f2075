// What each release installed in an emulator's install folder, noted in the folder when it was
// installed: its version, and every file and link it wrote with the file's size and SHA-256
// digest. An update removes an older release only when the release holds exactly that, and the
// version a stored path runs is read from here.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"

namespace engines {

// The file at the top of an install folder that holds the tag of the newest release installed there.
inline constexpr std::string_view VERSION_MARKER = "kestrova-version.txt";

// The file at the top of the install folder that holds the records.
inline constexpr std::string_view RELEASE_RECORDS = "kestrova-releases.json";

// One entry at the top of the install folder (a release's folder, an AppImage) as a release wrote
// it. `files` maps each file and link below the install folder ("mGBA-1.0/mgba-qt") to its stamp.
struct RecordedEntry {
    std::string version;
    std::map<std::string, std::string> files;
};

struct ReleaseRecords {
    // The version of the entries installed before records were kept: the version marker of then.
    std::optional<std::string> earlier_version;
    std::map<std::string, RecordedEntry> entries;  // by the entry's name
};

// The records of `folder`; none when it has no record file or one that cannot be read, so that
// every entry counts as one whose contents are not known.
ReleaseRecords read_records(const std::filesystem::path& folder);

// The copies a new release put under another name (below its install folder) because a file of
// the shipped name was changed since it was installed, each with the name it was shipped under.
using Copies = std::map<std::filesystem::path, std::filesystem::path>;

// Notes every entry at the top of `staging` (a new release just written there, the version
// marker aside) as installed by `version`, together with the records of the entries of `folder`
// (the install folder the release replaces) that it leaves in place, into the record file of
// `staging`. Each of `copies` is noted under the name the release shipped it under as well. When
// `folder` holds a version marker but no records, that marker is kept as the version of its
// entries.
Result<void> record_release(const std::filesystem::path& staging, const std::filesystem::path& folder,
                            const std::string& version, const Copies& copies = {});

// How an entry of an install folder (at its top, or anywhere below: "mGBA/config.ini") compares
// with what its release installed.
enum class EntryState {
    as_installed,  // only files and links its release wrote, unchanged (some may be gone)
    changed,       // it holds a file or link its release did not write, or changed one
    unknown,       // no release recorded the entry at the top that holds it
};
EntryState entry_state(const std::filesystem::path& folder, const std::filesystem::path& entry,
                       const ReleaseRecords& records);

// The tag in the version marker of `folder`: the newest release installed there; nothing when
// it has none.
std::optional<std::string> marker_version(const std::filesystem::path& folder);

// The files and links below `folder` that the release `version` wrote, as `records` (those of
// `folder`) note them, and that still hold what it wrote; each by its name in the records
// ("mGBA-2.0/mgba-qt"). Reads the bytes of every file it names.
std::set<std::string> files_as_written(const std::filesystem::path& folder, const ReleaseRecords& records,
                                       const std::string& version);

// The version of the release that `executable` (a stored path) runs from `folder`: the one
// recorded for its entry, the marker's for an entry installed before records were kept or a path
// elsewhere; nothing when unknown.
std::optional<std::string> version_running(const std::filesystem::path& folder,
                                           const std::optional<std::string>& executable);

}  // namespace engines
