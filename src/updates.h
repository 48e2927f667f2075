// The program's own update check, version comparison and the allow-list of web pages the
// program may open in the user's browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

// The version this build reports as its own.
inline constexpr std::string_view APP_VERSION = "0.9.0";

// Whether the address is an https page on one of the allowed hosts (or a sub-domain of one),
// with no user information and no port.
bool is_allowed_url(std::string_view url);

// The allowed hosts (exact lower-case names).
const std::vector<std::string_view>& allowed_hosts();

}  // namespace updates
