#include "engines/folder_modes.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace engines {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

}  // namespace

Result<void> open_to_owner(const fs::path& root, mode_t needed, std::vector<FolderMode>& opened) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Opened before the walk steps into it: a folder without search permission could not be read.
        if (it->symlink_status(ec).type() != fs::file_type::directory) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) return fail(system_text(errno));
        if ((info.st_mode & needed) == needed) continue;
        if (::chmod(it->path().c_str(), (info.st_mode | needed) & 07777) != 0) return fail(system_text(errno));
        opened.push_back({it->path(), static_cast<mode_t>(info.st_mode & 07777)});
    }
    if (ec) return fail(ec.message());
    return {};
}

// Deepest first: a folder that lost its search permission would keep those below it from changing.
Result<void> give_back_modes(const std::vector<FolderMode>& folders) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (::chmod(it->path.c_str(), it->mode) != 0) return fail(system_text(errno));
    return {};
}

}  // namespace engines
