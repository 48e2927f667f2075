// The program's self-update: the release manifest, the version rule, the download and the
// verified, atomic replacement of the program file. No GTK here; the plug-in in
// updater_plugin.cpp runs these on worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace shell::updater {

// The platform key of this build in the manifest's `platforms`.
inline constexpr std::string_view PLATFORM = "linux-x86_64";

struct Update {
    std::string version;
    std::string current_version;
    std::string body;       // the release notes
    std::string url;        // the program file to download
    std::string signature;  // base64 of its minisign signature file
};

// Orders two versions "major.minor.patch[-pre]" (a leading "v" allowed): <0, 0 or >0; an
// unreadable version is an error.
Result<int> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest {version, notes, pub_date, platforms: {PLATFORM: {url, signature}}} and
// gives the update only when its version is strictly newer than `current_version`.
Result<std::optional<Update>> parse_manifest(std::string_view text, std::string_view current_version);

// Fetches the manifest at `endpoint` and reads it as above.
Result<std::optional<Update>> check(const std::string& endpoint, std::string_view current_version);

struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

// Downloads the update, checks its signature with `pubkey` (base64 of the key file) and only
// then replaces `target` atomically (a file beside it, flushed, made executable, renamed).
Result<void> download_and_install(const Update& update, std::string_view pubkey, const std::filesystem::path& target,
                                  const Progress& progress);

// The JSON the page receives for an update.
Json update_json(const Update& update);

}  // namespace shell::updater
