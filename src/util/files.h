// Reading whole text files, and writing file contents so that they are on disk before a rename
// publishes them. Errors are the system's own texts ("Is a directory", "Permission denied").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace files {

// The whole file as UTF-8 text; bytes that are not UTF-8 are an error.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes every byte to the open descriptor (retrying short and interrupted writes), then flushes
// it to disk. Does not close it. The error is the system's text.
Result<void> write_all_and_sync(int fd, std::string_view content);
// The same without the flush, for callers that flush many files at once later.
Result<void> write_all(int fd, std::string_view content);

}  // namespace files
