/*
 * Locates emulator executables already on disk and reports which firmware files are present.
 * `detect_engines` goes through every system's table row, searching PATH and then `candidate_dirs`
 * for the row's executable names. `bios_status` lists the files of a chosen folder through
 * `check_bios` and matches them against the row's BIOS prefixes. `switch_keys_status` looks for a
 * key file in fixed subfolders of the user's configuration and data folders. Every query that
 * fails counts as "not found" and never as an error, and the JSON converters turn an absent
 * optional into null.
 */
#include "detect.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "app_data.h"
#include "engines/types.h"
#include "util/text.h"

namespace detect {

namespace fs = std::filesystem;
using engines::systems::SystemDef;
using engines::types::System;

namespace {

// Any error, such as a missing folder or no permission, gives false.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows links
}

// An absolute folder from the environment; relative or empty values would be looked up under
// whatever folder the program was started in.
std::optional<fs::path> absolute_env(const char* name) {
    // An unset variable, an empty one, or one like "~" gives nothing.
    const char* value = std::getenv(name);
    if (!value || *value != '/') return std::nullopt;
    return fs::path(value);
}

// Splits PATH on colons and keeps only absolute entries, in order and with duplicates:
// "/usr/bin::bin:/opt/x" gives /usr/bin and /opt/x, so the empty and relative entries that would
// mean the current folder are dropped.
std::vector<fs::path> path_dirs() {
    std::vector<fs::path> dirs;
    const char* value = std::getenv("PATH");
    if (!value) return dirs;
    std::string_view rest(value);
    while (true) {
        auto colon = rest.find(':');
        auto entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
        // The last entry has no colon after it, so the loop stops once that entry has been
        // handled.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

// Release folders that users unpack under their own name rather than the executable's.
std::vector<std::string_view> extra_folder_names(std::string_view system_id) {
    if (system_id == "gamecube_wii") return {"Dolphin-x64", "Dolphin Emulator"};
    if (system_id == "ds") return {"melonDS-emu"};
    if (system_id == "switch") return {"ryujinx-publish"};
    return {};
}

}  // namespace

std::vector<fs::path> candidate_dirs(const SystemDef& row) {
    std::vector<fs::path> dirs;
    auto home = absolute_env("HOME");
    if (home) {
        dirs.push_back(*home / ".local" / "bin");
        dirs.push_back(*home / "Applications");
    }
    dirs.emplace_back("/usr/games");
    dirs.emplace_back("/opt");
    if (home) {
        // Covers releases unpacked into a folder named like the executable, e.g. ~/name/name.
        for (auto name : row.executables) dirs.push_back(*home / name);
        for (auto name : extra_folder_names(row.id)) dirs.push_back(*home / name);
    }
    return dirs;
}

std::vector<DetectedEngine> detect_engines() {
    std::vector<DetectedEngine> found;
    // PATH is read once for all systems; each system then appends its own candidate folders to a
    // copy of it.
    const auto from_path = path_dirs();
    for (System system : System::all()) {
        const SystemDef& row = system.def();
        auto dirs = from_path;
        auto extra = candidate_dirs(row);
        dirs.insert(dirs.end(), extra.begin(), extra.end());
        // Names outside, folders inside: an earlier name of the row wins wherever it lies.
        bool hit = false;
        for (auto name : row.executables) {
            for (const auto& dir : dirs) {
                fs::path candidate = dir / name;
                if (is_file(candidate)) {
                    found.push_back({std::string(row.id), text::path_text(candidate), std::string(name)});
                    hit = true;
                    break;
                }
            }
            // Ends the search over names too, so at most one record is kept per system.
            if (hit) break;
        }
    }
    return found;
}

std::vector<std::string> check_bios(const fs::path& dir) {
    std::vector<std::string> names;
    // The lambda is passed itself as `self` because a lambda cannot name itself; `descend` is true
    // only for the top call, so the walk reaches exactly one level of sub-folders.
    auto list = [&](const fs::path& folder, bool descend, auto& self) -> void {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            // An error while advancing ends the walk of that folder, keeping the names gathered so
            // far.
            if (ec) return;
            std::error_code type_ec;
            // symlink_status means a link to a file is not counted and a link to a folder is not
            // entered.
            auto status = it->symlink_status(type_ec);
            if (type_ec) continue;
            if (fs::is_regular_file(status))
                names.push_back(text::unicode_lower(text::path_text(it->path().filename())));
            else if (descend && fs::is_directory(status))
                self(it->path(), false, self);
        }
    };
    // The walk starts at the folder itself: a chosen "folder" that is a BIOS file counts.
    std::error_code ec;
    // If the status cannot be read the path is treated as a folder, and `list` then gives nothing
    // when it cannot be opened.
    if (fs::is_regular_file(fs::status(dir, ec)))
        names.push_back(text::unicode_lower(text::path_text(dir.filename())));
    else
        list(dir, true, list);
    return names;
}

BiosStatus bios_status(const SystemDef& row, const std::optional<std::string>& dir) {
    BiosStatus status;
    status.dir = dir;
    std::vector<std::string> files;
    if (dir) files = check_bios(*dir);
    // Each pattern is lower-cased and split on '|'; it is satisfied when any file name starts with
    // one of its parts: "SCPH|bios" matches "scph1001.bin" or "bios.rom".
    for (auto pattern : row.bios_files) {
        status.required.emplace_back(pattern);
        std::string lower = text::unicode_lower(pattern);
        bool satisfied = false;
        std::string_view alternatives(lower);
        // The loop stops at the first part that matches or after the last one; with no folder
        // there are no files, so every pattern lands in `missing`.
        while (!satisfied) {
            auto bar = alternatives.find('|');
            auto prefix = alternatives.substr(0, bar);
            for (const auto& file : files) satisfied = satisfied || std::string_view(file).starts_with(prefix);
            if (bar == std::string_view::npos) break;
            alternatives.remove_prefix(bar + 1);
        }
        (satisfied ? status.found : status.missing).emplace_back(pattern);
    }
    return status;
}

KeysStatus switch_keys_status() {
    static constexpr std::string_view EMULATORS[] = {"Ryujinx", "Ryubing", "yuzu", "eden", "suyu", "citron"};
    // Configuration folder first, then data folder, each emulator in list order, `system` before
    // `keys`; the first file found is the answer, and a base that cannot be determined is skipped.
    for (auto base : {commands::user_config_dir(), commands::user_data_dir()}) {
        if (!base) continue;
        for (auto emulator : EMULATORS) {
            for (auto sub : {"system", "keys"}) {
                fs::path candidate = *base / emulator / sub / "prod.keys";
                if (is_file(candidate)) return {true, text::path_text(candidate)};
            }
        }
    }
    return {};
}

}  // namespace detect

Json to_json_value(const detect::DetectedEngine& engine) {
    Json out = Json::object();
    out["system"] = engine.system;
    out["path"] = engine.path;
    out["name"] = engine.name;
    return out;
}

Json to_json_value(const detect::KeysStatus& status) {
    Json out = Json::object();
    out["found"] = status.found;
    out["path"] = status.path ? Json(*status.path) : Json(nullptr);
    return out;
}

Json to_json_value(const detect::BiosStatus& status) {
    Json out = Json::object();
    out["required"] = status.required;
    out["dir"] = status.dir ? Json(*status.dir) : Json(nullptr);
    out["found"] = status.found;
    out["missing"] = status.missing;
    return out;
}
