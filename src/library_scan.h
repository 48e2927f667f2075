// Scanning one library folder: its candidate game files are identified and stored in the
// library, all of the folder's writes in one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"
#include "util/sqlite.h"

namespace library {

struct FolderCounts {
    std::uint64_t added = 0;
    std::uint64_t known = 0;
    std::uint64_t skipped = 0;
};

// Called with each candidate file's path before it is identified.
using ScanProgress = std::function<void(const std::filesystem::path&)>;

// Whether a file name (with its extension) makes a file a scan candidate: eboot.bin in any
// case, or a game extension.
bool is_candidate_name(const std::filesystem::path& file_name);

// Walks `folder` (links inside it are neither followed nor scanned; unreadable entries are
// passed over), identifies every candidate, then inserts or refreshes the games in one
// transaction. The files are read before the transaction begins, so the database is never
// locked while discs are read. On a database error nothing of this folder is stored.
Result<FolderCounts> scan_folder(sqlite::Database& db, const std::filesystem::path& folder,
                                 const ScanProgress& progress);

}  // namespace library
