// Scanning library folders: their candidate game files are identified, then stored in the
// library, each folder's writes kept or undone together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library.h"
#include "util/result.h"
#include "util/sqlite.h"

namespace library {

struct FolderCounts {
    std::uint64_t added = 0;
    std::uint64_t known = 0;
    std::uint64_t skipped = 0;
};

// Called with each candidate file's path before it is identified, from the scan's threads,
// possibly several at once.
using ScanProgress = std::function<void(std::string_view path)>;

// Whether a file name (with its extension) makes a file a scan candidate: eboot.bin in any
// case, or a game extension.
bool is_candidate_name(std::string_view file_name);

// Walks each folder (links inside it are neither followed nor scanned; unreadable entries are
// passed over) and identifies every candidate; then stores the games, inserting new ones and
// refreshing known ones, in one transaction where each folder's writes stand or fall together.
// Every file is read before that transaction begins, so the database is never locked while
// discs are read. On a database error the folders before the failing one stay stored, the
// failing one and those after it store nothing, and the error is answered. `seen` receives the
// stored path of every game found: files that exist, as the missing-file refresh needs to know.
Result<FolderCounts> scan_folders(sqlite::Database& db, const std::vector<std::filesystem::path>& folders,
                                  const ScanProgress& progress, PathSet& seen);

}  // namespace library
