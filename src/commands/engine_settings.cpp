/*
 * Reads and writes a system's emulator path and extra arguments. A system listed in
 * OWN_ENGINE_FIELDS uses its dedicated settings fields; any other system uses the shared maps
 * keyed by system id. It also lists the candidate Dolphin user folders and keeps those that exist
 * as directories.
 */
#include "commands/engine_settings.h"

#include <system_error>

#include "app_data.h"
#include "engines/args.h"
#include "program_fields.h"
#include "util/text.h"

namespace commands {

namespace {

// The fields of its own that the list of program fields gives a system, if any.
const settings::OwnEngineFields* own_fields(std::string_view system_id) {
    // Linear search; the first entry naming the system wins.
    for (const auto& own : settings::OWN_ENGINE_FIELDS)
        if (own.system == system_id) return &own;
    return nullptr;
}

// The dedicated path field of a system with one, else nullptr.
template <class S>
auto* own_path_field(S& settings, std::string_view system_id) {
    const auto* own = own_fields(system_id);
    // The template over S lets the same lookup give a const pointer for const Settings and a
    // writable one otherwise.
    return own ? settings::text_field(settings, own->path) : nullptr;
}

template <class S>
auto* own_args_field(S& settings, std::string_view system_id) {
    const auto* own = own_fields(system_id);
    return own ? settings::text_field(settings, own->args) : nullptr;
}

// Absent keys give nullopt, so callers can tell a missing entry apart from a stored value.
std::optional<std::string> lookup(const std::map<std::string, std::string>& map, std::string_view key) {
    auto it = map.find(std::string(key));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::string> engine_path(const Settings& settings, std::string_view system_id) {
    auto* field = own_path_field(settings, system_id);
    // When a dedicated field exists, the map is not consulted, even if that field is unset.
    auto path = field ? *field : lookup(settings.engine_paths, system_id);
    // Blank text counts as unset, so a stored "  " yields nullopt, just like a missing value.
    if (!path || text::is_blank(*path)) return std::nullopt;
    return path;
}

void set_engine_path(Settings& settings, std::string_view system_id, const std::string& path) {
    if (auto* field = own_path_field(settings, system_id))
        *field = path;
    else
        settings.engine_paths[std::string(system_id)] = path;
}

void copy_engine_path(Settings& settings, const Settings& from, std::string_view system_id) {
    if (auto* field = own_path_field(settings, system_id)) {
        *field = *own_path_field(from, system_id);
        return;
    }
    const std::string key(system_id);
    // The entry is erased when from lacks it, so the target mirrors from instead of keeping a
    // stale path.
    if (auto it = from.engine_paths.find(key); it != from.engine_paths.end())
        settings.engine_paths[key] = it->second;
    else
        settings.engine_paths.erase(key);
}

std::vector<std::string> extra_args(const Settings& settings, std::string_view system_id) {
    auto* field = own_args_field(settings, system_id);
    auto args = field ? *field : lookup(settings.engine_args, system_id);
    // Absent arguments give an empty list; present text is split by split_args.
    if (!args) return {};
    return engines::split_args(*args);
}

std::vector<std::filesystem::path> dolphin_user_dir_candidates(const Settings& settings) {
    std::vector<std::filesystem::path> candidates;
    // The folder beside a configured executable comes first. For example,
    // "/opt/dolphin/dolphin-emu" gives "/opt/dolphin/User". An empty path adds nothing.
    if (settings.dolphin_path && !settings.dolphin_path->empty())
        candidates.push_back(std::filesystem::path(*settings.dolphin_path).parent_path() / "User");
    if (auto config = user_config_dir()) candidates.push_back(*config / "Dolphin Emulator");
    if (auto data = user_data_dir()) {
        candidates.push_back(*data / "dolphin-emu");
        candidates.push_back(*data / "Dolphin");
        candidates.push_back(*data / "Dolphin Emulator");
    }
    return candidates;
}

std::vector<std::filesystem::path> dolphin_user_dirs(const Settings& settings) {
    std::vector<std::filesystem::path> existing;
    for (auto& dir : dolphin_user_dir_candidates(settings)) {
        // The error_code overload makes an unreadable path count as absent instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) existing.push_back(std::move(dir));
    }
    return existing;
}

}  // namespace commands
