// Serving the embedded interface: which file a request of the page's origin gets, its content
// type, its bytes and the policy sent with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shell::ui_files {

// The decompressed bytes of a file of the table, nothing when the key is absent, or an error
// when the stored bytes do not decompress.
Result<std::optional<std::string>> get(std::string_view key);

// The table key a request path is served from: the path without its final "/", percent-decoded,
// "index.html" when empty; then the fallbacks path.html, path/index.html and index.html.
// Nothing when even the entry page is missing.
std::optional<std::string> resolve(std::string_view request_path);

// The Content-Type for a key, from its extension.
std::string_view content_type(std::string_view key);

// The policy served with an HTML file: the configured one with the script hashes added to
// script-src.
std::string page_policy();

}  // namespace shell::ui_files
