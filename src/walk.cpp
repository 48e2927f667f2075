#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "util/workers.h"

namespace walk {

namespace {

namespace fs = std::filesystem;

Type type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return Type::File;
    if (S_ISDIR(mode)) return Type::Directory;
    if (S_ISLNK(mode)) return Type::Symlink;
    return Type::Other;
}

// Calls `take(name, type, size)` for each entry of the folder, in listing order; sizes of files
// only with `file_sizes` (or where the type had to be asked of the entry itself).
template <class Take>
void read_folder(const char* folder, bool file_sizes, Take take) {
    DIR* dir = ::opendir(folder);
    if (!dir) return;
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        Type type = Type::Other;
        std::uint64_t size = 0;
        switch (d->d_type) {
            case DT_REG: {
                type = Type::File;
                struct stat st {};
                if (file_sizes && ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    type = type_of_mode(st.st_mode);
                    size = static_cast<std::uint64_t>(st.st_size);
                }
                break;
            }
            case DT_DIR: type = Type::Directory; break;
            case DT_LNK: type = Type::Symlink; break;
            case DT_UNKNOWN: {
                // Some file systems do not fill d_type; ask the entry itself.
                struct stat st {};
                if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = type_of_mode(st.st_mode);
                if (type == Type::File) size = static_cast<std::uint64_t>(st.st_size);
                break;
            }
            default: break;
        }
        take(std::string_view(d->d_name), type, size);
    }
    ::closedir(dir);
}

// One folder's entries, read whole before any is visited so that no folder handle stays open
// while its subfolders are walked (deep trees would otherwise run out of descriptors).
std::vector<Entry> list_folder(const fs::path& folder, bool file_sizes) {
    std::vector<Entry> entries;
    read_folder(folder.c_str(), file_sizes, [&](std::string_view name, Type type, std::uint64_t size) {
        entries.push_back(Entry{folder / name, type, size});
    });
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
        if (entry.type == Type::Directory)
            stack.push_back({list_folder(entry.path, file_sizes)});  // `level` is stale now
    }
}

namespace {

// One listed folder: its entries that are not folders, in listing order, and its subfolders,
// each with the number of those entries listed before it.
struct Listed {
    std::vector<TextEntry> entries;
    std::vector<std::pair<std::size_t, Listed*>> subfolders;
};

// The folders still to list, shared by the listing threads. Nodes live in a deque so that
// their addresses stay put while it grows, and so that a very deep tree is freed without
// recursion.
class ListingQueue {
public:
    Listed& add_root() { return nodes_.emplace_back(); }
    void push(std::string folder, Listed* node) { queue_.emplace_back(std::move(folder), node); }

    void run(unsigned threads) {
        pending_ = queue_.size();
        workers::share(threads - 1, [this] { work(); });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || pending_ == 0; });
            if (queue_.empty()) return;
            // Named variables, not a structured binding: the lambda below captures them.
            auto next = std::move(queue_.back());
            queue_.pop_back();
            const std::string folder = std::move(next.first);
            Listed* const node = next.second;
            lock.unlock();
            // Paths are put together as text: a path object would split each into components.
            std::vector<std::pair<std::string, std::size_t>> subfolders;
            read_folder(folder.c_str(), /*file_sizes=*/true, [&](std::string_view name, Type type, std::uint64_t size) {
                std::string path;
                path.reserve(folder.size() + 1 + name.size());
                path.append(folder);
                if (!folder.ends_with('/')) path += '/';
                path.append(name);
                if (type == Type::Directory)
                    subfolders.emplace_back(std::move(path), node->entries.size());
                else
                    node->entries.push_back(TextEntry{std::move(path), type, size});
            });
            lock.lock();
            for (auto& [path, position] : subfolders) {
                Listed* child = &nodes_.emplace_back();
                node->subfolders.emplace_back(position, child);
                queue_.emplace_back(std::move(path), child);
            }
            pending_ += subfolders.size();
            --pending_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Listed> nodes_;
    std::vector<std::pair<std::string, Listed*>> queue_;
    std::size_t pending_ = 0;  // folders queued or being listed
};

// The entries of `root` and of every folder below it, each folder's entries after the entries
// listed before it and before those listed after it, as walk_tree visits them.
void flatten(Listed& root, std::vector<TextEntry>& out) {
    struct Position {
        Listed* node;
        std::size_t entry = 0;
        std::size_t subfolder = 0;
    };
    std::vector<Position> stack{{&root}};
    while (!stack.empty()) {
        Position& at = stack.back();
        if (at.subfolder < at.node->subfolders.size() && at.node->subfolders[at.subfolder].first == at.entry) {
            Listed* child = at.node->subfolders[at.subfolder++].second;
            stack.push_back({child});  // `at` is stale now
            continue;
        }
        if (at.entry == at.node->entries.size()) {
            stack.pop_back();
            continue;
        }
        out.push_back(std::move(at.node->entries[at.entry++]));
    }
}

}  // namespace

std::vector<std::vector<TextEntry>> list_trees(const std::vector<fs::path>& roots, unsigned threads) {
    std::vector<std::vector<TextEntry>> out(roots.size());
    std::vector<Listed*> listed(roots.size(), nullptr);
    ListingQueue queue;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        struct stat st {};
        if (::stat(roots[i].c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            out[i].push_back(
                TextEntry{roots[i].native(), type_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size)});
            continue;
        }
        listed[i] = &queue.add_root();
        queue.push(roots[i].native(), listed[i]);
    }
    queue.run(std::max(1u, threads));
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (listed[i]) flatten(*listed[i], out[i]);
    return out;
}

}  // namespace walk
