#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace walk {

namespace {

namespace fs = std::filesystem;

Type type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return Type::File;
    if (S_ISDIR(mode)) return Type::Directory;
    if (S_ISLNK(mode)) return Type::Symlink;
    return Type::Other;
}

// One folder's entries, read whole before any is visited so that no folder handle stays open
// while its subfolders are walked (deep trees would otherwise run out of descriptors).
std::vector<Entry> list_folder(const fs::path& folder, bool file_sizes) {
    std::vector<Entry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        Entry entry{folder / d->d_name, Type::Other};
        switch (d->d_type) {
            case DT_REG: {
                entry.type = Type::File;
                struct stat st {};
                if (file_sizes && ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    entry.type = type_of_mode(st.st_mode);
                    entry.size = static_cast<std::uint64_t>(st.st_size);
                }
                break;
            }
            case DT_DIR: entry.type = Type::Directory; break;
            case DT_LNK: entry.type = Type::Symlink; break;
            case DT_UNKNOWN: {
                // Some file systems do not fill d_type; ask the entry itself.
                struct stat st {};
                if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                entry.type = type_of_mode(st.st_mode);
                if (entry.type == Type::File) entry.size = static_cast<std::uint64_t>(st.st_size);
                break;
            }
            default: break;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

}  // namespace

void walk_tree(const fs::path& root, const std::function<bool(const Entry&)>& visit, bool file_sizes) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        visit(Entry{root, type_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size)});
        return;
    }
    struct Level {
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({list_folder(root, file_sizes)});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        Entry entry = std::move(level.entries[level.next++]);
        if (!visit(entry)) return;
        if (entry.type == Type::Directory) stack.push_back({list_folder(entry.path, file_sizes)});  // `level` is stale now
    }
}

}  // namespace walk
