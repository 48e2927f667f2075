#include "engines/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engines/folder_modes.h"
#include "engines/release_install.h"
#include "runs.h"
#include "util/files.h"
#include "util/test_points.h"

namespace engines {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// A hidden name beside the folder: same parent, so same file system, and renames stay renames.
fs::path beside(const fs::path& root, const char* suffix) {
    return root.parent_path() / ("." + root.filename().string() + suffix);
}

// Removes a folder tree, also one where a release made some folders read-only.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return;
    ::chmod(path.c_str(), 0700);
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory) ::chmod(it->path().c_str(), 0700);
    fs::remove_all(path, ec);
}

// The hidden names beside a folder (its real path) that a replacement uses: the new content is
// built in `staging`, renamed `ready` once whole, and the old content goes to `ready` (exchanged)
// or `aside` (moved) when the new one takes its place.
struct Beside {
    fs::path staging, ready, aside;
};

Beside beside_folder(const fs::path& root) {
    return {beside(root, ".kestrova-staging"), beside(root, ".kestrova-ready"), beside(root, ".kestrova-old")};
}

// What a process that stopped midway left behind. An old folder moved aside and not put back
// (only possible where the file system has no atomic exchange) returns to its place when the
// folder there is missing or empty; everything else is removed.
void clear_leftovers(const fs::path& root, const Beside& names) {
    const auto& [staging, ready, aside] = names;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(aside, ec))) {
        bool missing = fs::symlink_status(root, ec).type() == fs::file_type::not_found;
        bool empty = !missing && fs::is_empty(root, ec) && !ec && ::rmdir(root.c_str()) == 0;
        if ((missing || empty) && ::rename(aside.c_str(), root.c_str()) != 0 && empty) ::mkdir(root.c_str(), 0755);
    }
    remove_tree(staging);
    remove_tree(ready);
    remove_tree(aside);
}

Result<void> link_or_copy(const fs::path& from, const fs::path& to, const struct stat& info) {
    // Flags 0: a link is linked itself, never the file it points to.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return {};
    int error = errno;
    if (error != EPERM && error != EMLINK && error != EOPNOTSUPP) return fail(system_text(error));
    std::error_code ec;
    if (S_ISLNK(info.st_mode)) {
        fs::copy_symlink(from, to, ec);
    } else if (S_ISREG(info.st_mode)) {
        fs::copy_file(from, to, ec);
        if (!ec) fs::permissions(to, static_cast<fs::perms>(info.st_mode & 07777), ec);
    } else {
        return fail(system_text(error));
    }
    if (ec) return fail(ec.message());
    return {};
}

// The old folder's modes, given back unless it was swapped out (it is removed then).
struct OldFolderModes {
    std::vector<FolderMode> opened;
    bool swapped_out = false;
    ~OldFolderModes() {
        if (!swapped_out) (void)give_back_modes(opened);
    }
};

// Brings into `to` what `from` holds at places the new release left empty; folders that both
// hold are merged, anything else the release put at a name wins over the old one.
Result<void> carry_over(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return fail(ec.message());
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path& old_entry = it->path();
        fs::path new_entry = to / old_entry.filename();
        struct stat old_info {
        }, new_info{};
        if (::lstat(old_entry.c_str(), &old_info) != 0) return fail(system_text(errno));
        if (::lstat(new_entry.c_str(), &new_info) == 0) {
            if (S_ISDIR(old_info.st_mode) && S_ISDIR(new_info.st_mode)) TRY_VOID(carry_over(old_entry, new_entry));
            continue;
        }
        if (errno != ENOENT) return fail(system_text(errno));
        if (S_ISDIR(old_info.st_mode)) {
            if (::mkdir(new_entry.c_str(), 0700) != 0) return fail(system_text(errno));
            TRY_VOID(carry_over(old_entry, new_entry));
            if (::chmod(new_entry.c_str(), old_info.st_mode & 07777) != 0) return fail(system_text(errno));
        } else {
            test_points::reach("carry-over");
            TRY_VOID(link_or_copy(old_entry, new_entry, old_info));
        }
    }
    if (ec) return fail(ec.message());
    return {};
}

// The names at the top of a folder.
Result<std::set<fs::path>> top_names(const fs::path& folder) {
    std::set<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename());
    if (ec) return fail(ec.message());
    return names;
}

// Removes from the folder in place the old entries the caller leaves behind, once nothing runs
// them. Only plain names at the top count, and never one the release itself wrote. Each goes
// whole or in part: what a failure or a kill leaves is still not used, and goes at a later update.
void remove_left_behind(const fs::path& root, const LeftBehind& names, const std::set<fs::path>& written) {
    for (const auto& name : names)
        if (!name.empty() && name == name.filename() && name != "." && name != ".." && !written.count(name))
            remove_tree(root / name);
}

// Flushes the new release before it takes the old one's place, so that the swap never puts in
// place files whose data is still only in memory.
Result<void> flush_file_system(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    int synced = files::sync_file_system(fd);
    int error = errno;
    ::close(fd);
    if (synced != 0) return fail(system_text(error));
    return {};
}

void flush_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)files::sync_to_disk(fd);
    ::close(fd);
}

// Puts `staging` in place of `root` and answers where the old folder now is.
Result<fs::path> swap_in(const fs::path& staging, const fs::path& root, const fs::path& aside) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return staging;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(system_text(errno));
    // No atomic exchange on this file system: the old folder goes aside, and back if the new one
    // cannot take its place.
    if (::rename(root.c_str(), aside.c_str()) != 0) return fail(system_text(errno));
    if (::rename(staging.c_str(), root.c_str()) != 0) {
        int error = errno;
        ::rename(aside.c_str(), root.c_str());
        return fail(system_text(error));
    }
    return aside;
}

// Puts the old folder, now at `old`, back in place of `root`; the new content goes to `ready`.
Result<void> swap_back(const fs::path& old, const fs::path& root, const fs::path& ready) {
    if (old == ready) {
        if (::renameat2(AT_FDCWD, ready.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0)
            return fail(system_text(errno));
        return {};
    }
    if (::rename(root.c_str(), ready.c_str()) != 0) return fail(system_text(errno));
    if (::rename(old.c_str(), root.c_str()) != 0) return fail(system_text(errno));
    return {};
}

Result<fs::path> build_and_swap(const fs::path& root, const Beside& names,
                                const std::function<Result<fs::path>(const fs::path&)>& build, const SwapSteps& steps) {
    const auto& [staging, ready, aside] = names;
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) return fail(system_text(errno));
    if (::mkdir(staging.c_str(), 0700) != 0) return fail(system_text(errno));
    auto built = TRY(build(staging));
    const auto written = TRY(top_names(staging));
    std::vector<FolderMode> release_modes;
    TRY_VOID(open_to_owner(staging, S_IRWXU, release_modes));
    // The old files are listed to be carried over, also from folders the release kept its owner
    // out of; those get their modes back unless they leave with the old folder.
    OldFolderModes old_modes;
    TRY_VOID(open_to_owner(root, S_IRUSR | S_IXUSR, old_modes.opened));
    TRY_VOID(carry_over(root, staging));
    TRY_VOID(give_back_modes(release_modes));
    // Last: the old folder's mode may not let its owner write.
    if (::chmod(staging.c_str(), info.st_mode & 07777) != 0) return fail(system_text(errno));
    TRY_VOID(flush_file_system(staging));
    // Written last: only a whole new content bears this name, which a later start may put in place.
    if (::rename(staging.c_str(), ready.c_str()) != 0) return fail(system_text(errno));
    test_points::reach("swap");
    // Looked at as close to the swap as can be; a start that finds the new content whole looks
    // again before it puts it in place.
    if (steps.before_swap) TRY_VOID(steps.before_swap());
    auto old = TRY(swap_in(ready, root, aside));
    flush_folder(root.parent_path());  // the swap itself
    // The new content holds the old one's files too, so whatever a stored path ran before still
    // runs while the caller records the new path. Should that fail, the old folder goes back.
    auto left_behind = steps.after_swap ? steps.after_swap(built) : Result<LeftBehind>(LeftBehind{});
    if (!left_behind) {
        if (swap_back(old, root, ready)) flush_folder(root.parent_path());
        return fail(left_behind.error());
    }
    old_modes.swapped_out = true;
    remove_left_behind(root, *left_behind, written);
    remove_tree(old);  // a leftover is removed by the next install or start
    return built;
}

}  // namespace

Result<void> carry_whole(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return fail(system_text(errno));
    if (!S_ISDIR(info.st_mode)) return link_or_copy(from, to, info);
    if (::mkdir(to.c_str(), 0700) != 0) return fail(system_text(errno));
    std::vector<FolderMode> opened;
    auto carried = open_to_owner(from, S_IRUSR | S_IXUSR, opened);
    if (carried) carried = carry_over(from, to);
    auto given_back = give_back_modes(opened);
    TRY_VOID(carried);
    TRY_VOID(given_back);
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) return fail(system_text(errno));
    return {};
}

Result<FolderLock> lock_folder(const fs::path& folder) {
    TRY_VOID(files::create_folders(folder.parent_path()));
    return files::lock_file(files::lock_file_for(folder));
}

Result<fs::path> replace_folder(const fs::path& folder, const std::function<Result<fs::path>(const fs::path&)>& build,
                                const SwapSteps& steps) {
    // Beside the real folder: a folder reached through a link is replaced where it really is.
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return fail(ec.message());
    const auto names = beside_folder(root);
    clear_leftovers(root, names);
    // The hook is given the path as the caller will see it, below `folder` and not its real path.
    SwapSteps below_folder{steps.before_swap, [&](const fs::path& relative) -> Result<LeftBehind> {
                               if (!steps.after_swap) return LeftBehind{};
                               return steps.after_swap(folder / relative);
                           }};
    auto built = build_and_swap(root, names, build, below_folder);
    if (!built) {
        remove_tree(names.staging);
        remove_tree(names.ready);
        return fail(built.error());
    }
    return folder / *built;
}

std::vector<fs::path> old_content_places(const fs::path& folder) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return {};
    const auto names = beside_folder(root);
    return {names.ready, names.aside};
}

namespace {

// The program, relative to the folder, that a stored path names and only the whole new content
// `ready` holds: the install was killed after it finished that content and before it took the
// folder's place, while the settings already named its program (the user removed the release,
// and installed it again). Nothing when no stored path awaits it.
std::optional<fs::path> awaited_program(const fs::path& folder, const fs::path& root, const fs::path& ready,
                                        const std::vector<fs::path>& stored_paths) {
    std::error_code ec;
    for (const auto& stored : stored_paths) {
        for (const auto& base : {folder, root}) {
            fs::path relative = stored.lexically_normal().lexically_relative(base);
            if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") continue;
            bool missing = fs::symlink_status(root / relative, ec).type() == fs::file_type::not_found;
            if (missing && fs::is_regular_file(ready / relative, ec) && ::access((ready / relative).c_str(), X_OK) == 0)
                return relative;
        }
    }
    return std::nullopt;
}

// Puts the awaited content in place of the folder, with the folder's own mode, as the killed
// update would have. The old files it carried over then are taken again from the folder as it is
// now, since the emulator or the user may have replaced or removed some since (a save rewritten
// by a rename leaves the content's link on the older bytes): the release is brought back to what
// it wrote itself and set against the folder again, and the folder's files are carried over.
bool finish_replacement(const fs::path& root, const fs::path& ready, const fs::path& aside, const fs::path& program) {
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) return false;
    if (::chmod(ready.c_str(), S_IRWXU) != 0) return false;
    {
        OldFolderModes old_modes;
        if (!open_to_owner(root, S_IRUSR | S_IXUSR, old_modes.opened)) return false;
        std::vector<FolderMode> new_modes;
        bool renewed = open_to_owner(ready, S_IRWXU, new_modes) && renew_release(ready, root, program);
        // The old files' folders are gone with them, and come back with their modes of now.
        std::erase_if(new_modes, [](const FolderMode& folder) {
            struct stat gone {};
            return ::lstat(folder.path.c_str(), &gone) != 0;
        });
        if (!give_back_modes(new_modes) || !renewed) return false;
        new_modes.clear();
        if (!open_to_owner(ready, S_IRWXU, new_modes) || !carry_over(root, ready) || !give_back_modes(new_modes))
            return false;
    }
    if (::chmod(ready.c_str(), info.st_mode & 07777) != 0 || !flush_file_system(ready)) return false;
    auto old = swap_in(ready, root, aside);
    if (!old) return false;
    flush_folder(root.parent_path());
    remove_tree(*old);
    return true;
}

}  // namespace

void clear_stopped_replacements(const fs::path& parent, const std::vector<fs::path>& stored_paths) {
    constexpr std::string_view LOCK_SUFFIX = ".kestrova-lock";
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        // Every folder ever replaced has its lock file beside it: `.NAME.kestrova-lock`.
        std::string name = it->path().filename().string();
        if (!name.starts_with('.') || !name.ends_with(LOCK_SUFFIX) || name.size() <= 1 + LOCK_SUFFIX.size()) continue;
        const fs::path folder = parent / name.substr(1, name.size() - 1 - LOCK_SUFFIX.size());
        // Held: a replacement runs now, in this process or another, and clears what it finds itself.
        auto lock = files::try_lock_existing_file(it->path());
        if (!lock) continue;
        // A program still running from the folder or working in it (an emulator started before a
        // crash of the program) writes into it: what lies beside waits for a start when nothing does.
        if (!runs::folder_users(folder).empty()) continue;
        std::error_code real_ec;
        fs::path root = fs::canonical(folder, real_ec);
        if (real_ec) root = folder;
        const auto names = beside_folder(root);
        bool moved_aside = fs::symlink_status(names.aside, ec).type() != fs::file_type::not_found;
        if (!moved_aside)
            if (auto program = awaited_program(folder, root, names.ready, stored_paths);
                program && finish_replacement(root, names.ready, names.aside, *program))
                continue;
        clear_leftovers(root, names);
    }
}

}  // namespace engines
