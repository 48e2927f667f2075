// What the program reads of the release service: the latest release of a repository and the
// download of one of its files, with the User-Agent the service asks for and a size cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace engines {

// One published file of a release.
struct GhAsset {
    std::string name;
    std::string browser_download_url;
    // The published digest, e.g. "sha256:" and hexadecimal digits; nothing when none is given.
    std::optional<std::string> digest;
};

// The parts of a release record the program reads.
struct GhRelease {
    std::string tag_name;
    std::vector<GhAsset> assets;  // in the order the service lists them
};

// Decodes a release record: tag_name, and for each asset its name and download address, must be
// present; digest may be absent or null; other keys are ignored. The error is the reader's own
// text, without prefix.
Result<GhRelease> parse_release(std::string_view body);

// The texts of one caller, each with a {} for the underlying error ("{}" alone passes the
// client's text on unchanged).
struct ReleaseTexts {
    std::string_view unreachable;  // the request could not be sent
    std::string_view refused;      // the service answered an error status
};

// Asks `api` (e.g. https://api.github.com) for the latest release of `repo` ("owner/name") with
// the API client profile. A reply that cannot be read or decoded fails with the client's or the
// reader's own text.
Result<GhRelease> fetch_latest_release(std::string_view api, std::string_view repo, const ReleaseTexts& texts);

struct DownloadTexts {
    std::string_view unreachable;  // the request could not be sent, {} = the client's error
    std::string_view refused;      // an error status, {} = the status text
    std::string_view too_large;    // announced or received length over the cap
};

// Downloads a file with the download client profile (redirects followed) into memory. A length
// announced over `limit` is refused before the body is read, and the transfer stops as soon as
// the received body passes `limit`.
Result<std::string> download_capped(const std::string& url, std::uint64_t limit, const DownloadTexts& texts);

}  // namespace engines
