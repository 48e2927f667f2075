// What a folder holds, to compare it before and after an operation that must leave it alone:
// every name below it with its type, permission bits and content (a link's target), links not
// followed.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace fixtures {

// Relative path → "<type> <mode in octal> <content or link target>"; a folder's content is empty.
using FolderSnapshot = std::map<std::string, std::string>;

FolderSnapshot snapshot(const std::filesystem::path& folder);

// The differences between two snapshots, one line each; empty when they are equal.
std::string differences(const FolderSnapshot& before, const FolderSnapshot& after);

}  // namespace fixtures
