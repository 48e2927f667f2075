/*
 * Finds which top-level entries of an emulator's install folder hold releases, and which hold the
 * executable of a process running now. A path is mapped to its top entry by its written form
 * first, then by its resolved form. entries_running checks each running executable against the
 * folder and against every place old_content_places gives for it.
 */
#include "engines/release_folders.h"

#include <system_error>

#include "engines/find_executable.h"
#include "engines/folder_swap.h"
#include "runs.h"
#include "util/text.h"

namespace engines {

namespace fs = std::filesystem;

namespace {

// The first component of `path` below `folder`, both taken as written.
std::optional<fs::path> first_below(const fs::path& folder, const fs::path& path) {
    // Purely lexical, so no link is followed. For folder "/e/x" and path "/e/x/5.0/bin/run" the
    // result is "5.0"; "/e/y/run" gives "../y/run", which is refused below.
    fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty() || relative == ".") return std::nullopt;
    fs::path first = *relative.begin();
    if (first == "..") return std::nullopt;
    return first;
}

}  // namespace

std::optional<fs::path> entry_holding(const fs::path& folder, const fs::path& path) {
    if (auto entry = first_below(folder, path)) return entry;
    std::error_code ec;
    fs::path real_folder = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    // weakly_canonical also resolves a path whose last parts do not exist, such as an executable
    // already removed.
    fs::path real_path = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return first_below(real_folder, real_path);
}

std::vector<fs::path> releases_in(const fs::path& folder, const systems::SystemDef& row) {
    std::vector<fs::path> releases;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status is used, so a link to a folder or to an AppImage is never counted as a
        // release.
        auto type = it->symlink_status(type_ec).type();
        bool release = type == fs::file_type::directory
                           ? generic::find_executable(it->path(), row.executables.to_vector()).has_value()
                           : type == fs::file_type::regular &&
                                 text::ascii_lower(text::path_text(it->path().filename())).ends_with(".appimage");
        if (release) releases.push_back(it->path().filename());
    }
    return releases;
}

std::vector<fs::path> entries_running(const fs::path& folder) {
    const auto old_places = old_content_places(folder);
    std::vector<fs::path> running;
    for (const auto& executable : runs::running_executables()) {
        if (auto entry = entry_holding(folder, executable)) running.push_back(*entry);
        for (const auto& place : old_places)
            if (auto entry = first_below(place, executable)) running.push_back(*entry);
    }
    return running;
}

}  // namespace engines
