// The library scan command: every library folder walked, new games added, known ones
// refreshed, and the missing flags brought up to date.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app.h"
#include "util/json.h"
#include "util/result.h"

namespace commands {

struct ScanResult {
    std::uint64_t added = 0;
    std::uint64_t known = 0;
    std::uint64_t skipped = 0;
    std::uint64_t missing_files = 0;
    std::vector<std::string> missing_folders;
};

void to_json(Json& json, const ScanResult& result);

// Scans the settings' library folders into library.db, sending `scan-progress` every 20th
// candidate file. Blocks: run it on the blocking pool.
Result<ScanResult> scan_library(App& app);

}  // namespace commands
