// The program's own update check, version comparison and the allow-list of web pages the
// program may open in the user's browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace updates {

// The version this build reports as its own.
inline constexpr std::string_view APP_VERSION = "0.9.0";

// Whether the address is an https page on one of the allowed hosts (or a sub-domain of one),
// with no user information and no port.
bool is_allowed_url(std::string_view url);

// The allowed hosts (exact lower-case names).
const std::vector<std::string_view>& allowed_hosts();

// A version text as a list of numbers: blanks trimmed, leading lower-case "v"s dropped, split at
// ".", each piece cut at its first "-" or "+" and read as digits. Nothing when a piece is not a
// plain number.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view version);

// Whether `candidate` is a newer version than `current`; nothing when either cannot be read.
std::optional<bool> is_newer(std::string_view candidate, std::string_view current);

// The answer of the program's own update check.
struct AppUpdate {
    std::string current;
    std::optional<std::string> latest;
    bool update_available = false;
    std::optional<std::string> url;
};

// Asks the release API (at `github_api`, e.g. https://api.github.com) for the latest release.
Result<AppUpdate> check_app_update(const std::string& github_api);

}  // namespace updates

Json to_json_value(const updates::AppUpdate& update);
