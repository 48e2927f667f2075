// The one mapping from a system to its emulator settings: three systems have fields of their own,
// every other one uses the maps keyed by its system id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace commands {

// The system's executable path, exactly as stored; nothing when absent or blank.
std::optional<std::string> engine_path(const Settings& settings, std::string_view system_id);
// Stores the executable path in the system's field (the record only; the caller writes the file).
void set_engine_path(Settings& settings, std::string_view system_id, const std::string& path);
// Gives the system's path field in `settings` the value it has in `from`, absent included.
void copy_engine_path(Settings& settings, const Settings& from, std::string_view system_id);
// The system's extra arguments, split like a command line.
std::vector<std::string> extra_args(const Settings& settings, std::string_view system_id);
// The folders the GameCube/Wii emulator may use as its user folder, existing or not, in the order
// they are looked at.
std::vector<std::filesystem::path> dolphin_user_dir_candidates(const Settings& settings);
// Those of them that exist as folders.
std::vector<std::filesystem::path> dolphin_user_dirs(const Settings& settings);

}  // namespace commands
