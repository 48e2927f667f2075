// The local-file ("asset") scheme's rule: a file is served only when its real path lies inside
// one of the allowed trees, compared by path components after resolving every link.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace shell::asset_path {

// The allowed trees: the application data folder, the application's local data folder (the
// same folder on Linux) and ~/.local/share.
std::vector<std::filesystem::path> allowed_roots();

// The real path of the requested file when it may be served, else the reason for refusing it.
// `requested` is the decoded path of the request (an absolute path).
Result<std::filesystem::path> check(std::string_view requested, const std::vector<std::filesystem::path>& roots);

// The local path named by the path part of an asset URL ("/" + percent-encoded path).
std::string decode_request_path(std::string_view url_path);

// The Content-Type of a served file, from its extension.
std::string_view content_type(const std::filesystem::path& file);

}  // namespace shell::asset_path
