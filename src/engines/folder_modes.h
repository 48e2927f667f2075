// Opening the folders of a tree to their owner for a while: a release may ship read-only folders,
// or folders not even their owner may list, which the program must still read, fill or remove.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "util/result.h"

namespace engines {

// A folder's mode before it was opened.
struct FolderMode {
    std::filesystem::path path;
    mode_t mode;
};

// Gives the owner the permissions `needed` on every folder below `root` that lacks them, noting in
// `opened` the modes to give back, each folder before those below it; also what was opened before
// a failure.
Result<void> open_to_owner(const std::filesystem::path& root, mode_t needed, std::vector<FolderMode>& opened);

// Gives back the modes open_to_owner noted, deepest first.
Result<void> give_back_modes(const std::vector<FolderMode>& folders);

}  // namespace engines
