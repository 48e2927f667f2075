// Finding an emulator's executable inside a freshly extracted release.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace engines::generic {

// Paths relative to a folder: the files one extraction wrote there.
using RelativePaths = std::set<std::filesystem::path>;

// The first regular file below `folder` (walked depth first in the order the file system lists
// each folder, links not followed, unreadable entries skipped) whose name equals one of `names`
// ignoring ASCII case. The order of `names` plays no part. With `among`, only those files count:
// an update must not settle on an older release's executable left in the folder.
std::optional<std::filesystem::path> find_executable(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& names,
                                                     const RelativePaths* among = nullptr);

// The same walk with any test of the file name (given as text, invalid UTF-8 replaced).
std::optional<std::filesystem::path> find_first_file(const std::filesystem::path& folder,
                                                     const std::function<bool(const std::string& name)>& matches,
                                                     const RelativePaths* among = nullptr);

}  // namespace engines::generic
