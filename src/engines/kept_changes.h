// What an update keeps of what the user changed in the install folder it replaces. The old
// folder's files reach the new one as hard links, so a change the user made there can only be
// told from the release records before the new release takes the names: a file a release
// installed and someone changed since stays in its place with the new release's copy beside it,
// and an entry the new release turns into another kind (a folder into a file or a link) is kept
// whole beside it when it holds anything its release did not install.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engines/release_record.h"
#include "util/result.h"

namespace engines {

// Appended to the name of the new release's copy of a file the user changed.
inline constexpr std::string_view NEW_COPY_SUFFIX = ".kestrova-new";
// Appended to the name under which an entry the new release replaces by another kind is kept.
inline constexpr std::string_view KEPT_SUFFIX = ".kestrova-kept";

struct KeptChange {
    enum class Kind {
        changed_file,  // the user's file stays at `path`, the release's copy is at `kept_at`
        other_kind,    // the release put another kind of entry at `path`, the old one is at `kept_at`
    };
    Kind kind;
    std::filesystem::path path;  // below the install folder
    std::filesystem::path kept_at;
};
using KeptChanges = std::vector<KeptChange>;

// Compares the new release just written into `staging` with the install folder `folder` it is
// about to replace, by the folder's release records. Where the old file at a name the release
// writes was changed since a release installed it, or no release installed it (a file the user
// made), the release's file is renamed beside it in `staging`, so that the old one is carried over
// in its place. A file of an install older than the records is the release's, as before.
// `executable` (relative to `staging`) is the program the update exists for and always takes its
// place. An entry the release turns into another kind and that holds
// anything its release did not install, or whose release is not known, is only noted here:
// keep_replaced_entries carries it over once the release is recorded.
Result<KeptChanges> keep_changed_files(const std::filesystem::path& staging, const std::filesystem::path& folder,
                                       const std::filesystem::path& executable);

// Carries each entry noted as replaced by another kind from `folder` into `staging` under its
// `kept_at` name, whole.
Result<void> keep_replaced_entries(const std::filesystem::path& staging, const std::filesystem::path& folder,
                                   const KeptChanges& kept);

// The release's copies among `kept`, each with the name the release shipped it under.
Copies copies_of(const KeptChanges& kept);

// The copies the release `version` put beside changed files, as `records` note them: a name
// noted with the stamp of a copy beside it (its name and the suffix), where the file now held is
// not the release's (`written`, from files_as_written, lacks it).
Copies copies_recorded(const ReleaseRecords& records, const std::string& version, const std::set<std::string>& written);

}  // namespace engines
