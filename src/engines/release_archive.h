// Unpacking an emulator release (a zip archive held in memory) into its engine folder, so that
// nothing the archive names can land outside that folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace engines {

// Extracts every entry of the zip archive `bytes` (deflate, zstd and the other methods the reader
// knows) into `folder`, which must exist. Folders are created as needed, files created or
// truncated, the archive's permission bits applied (set-id bits dropped). An entry with an
// absolute name or a ".." component, a link whose target leaves the folder, an entry that would
// be written through a link, or an entry that is neither a file, a folder nor a link ends the
// extraction with an error; entries already written stay. Files the archive does not hold are
// left alone.
Result<void> extract_zip(std::string_view bytes, const std::filesystem::path& folder);

}  // namespace engines
