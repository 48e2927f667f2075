// A recursive folder walk that goes on past what it cannot read. The standard recursive
// iterator ends the whole walk on some errors (an unreadable subfolder, an entry that vanishes
// mid-listing); a library scan or a folder watch must pass over them instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace walk {

enum class Type { File, Directory, Symlink, Other };

struct Entry {
    std::filesystem::path path;
    Type type;               // of the entry itself: links are reported as links, never followed
    std::uint64_t size = 0;  // files only, when sizes were asked for; 0 when unknown
};

// Visits everything below `root`, depth first, each folder's entries in listing order, a
// folder's contents right after the folder itself. Links are not followed (the root may be a
// link). A root that is not a folder is visited alone. Entries and folders that cannot be read
// are passed over. `visit` answers false to end the walk early. With `file_sizes`, each file's
// size is read while its folder is listed (a lookup relative to the folder, cheaper than one by
// full path).
void walk_tree(const std::filesystem::path& root, const std::function<bool(const Entry&)>& visit,
               bool file_sizes = false);

// An entry whose path is kept as text, as a library stores it.
struct TextEntry {
    std::string path;
    Type type;
    std::uint64_t size = 0;
};

// Every entry below each root that is not a folder, in the order walk_tree visits them, with
// sizes as walk_tree gives them with `file_sizes`: one list per root. Up to `threads` folders
// are listed at once, so a large tree costs a fraction of a sequential walk's time where the
// machine has cores to spare.
std::vector<std::vector<TextEntry>> list_trees(const std::vector<std::filesystem::path>& roots, unsigned threads);

}  // namespace walk
