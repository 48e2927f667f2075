/*
 * Describes a folder tree as a map from relative path to a line of type, mode and content, walking
 * it without following links. differences compares two such maps name by name and lists what is
 * gone, changed or new.
 */
#include "folder_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "temp_home.h"

namespace fixtures {

namespace fs = std::filesystem;

FolderSnapshot snapshot(const fs::path& folder) {
    FolderSnapshot shot;
    std::error_code ec;
    // The error_code form stops the walk at the first error instead of throwing, so a missing
    // folder gives an empty snapshot.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        // lstat describes a link itself rather than its target; an entry that vanished during the
        // walk is skipped.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        std::string content;
        char type = '?';
        if (S_ISREG(info.st_mode)) {
            type = 'f';
            content = read_file(it->path());
        } else if (S_ISDIR(info.st_mode)) {
            type = 'd';
        } else if (S_ISLNK(info.st_mode)) {
            type = 'l';
            content = fs::read_symlink(it->path(), ec).string();
        }
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // type bits: a file of mode rw-r--r-- holding "hi" becomes "f 644 hi".
        shot[it->path().lexically_relative(folder).string()] =
            fmt::format("{} {:o} {}", type, info.st_mode & 07777, content);
    }
    return shot;
}

std::string differences(const FolderSnapshot& before, const FolderSnapshot& after) {
    std::string lines;
    for (const auto& [name, what] : before) {
        auto found = after.find(name);
        // Each description is cut to 40 characters in the report, so two values that differ only
        // further on are still listed as changed but can look alike.
        if (found == after.end())
            lines += fmt::format("gone: {} ({})\n", name, what.substr(0, 40));
        else if (found->second != what)
            lines += fmt::format("changed: {} ({} → {})\n", name, what.substr(0, 40), found->second.substr(0, 40));
    }
    // The second pass adds only names that were absent before; changed names were already reported
    // by the first pass.
    for (const auto& [name, what] : after)
        if (!before.count(name)) lines += fmt::format("new: {} ({})\n", name, what.substr(0, 40));
    return lines;
}

}  // namespace fixtures
