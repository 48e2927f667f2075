// Where the per-user state lives: the application data folder and the folders inside it. It sits
// below the command layer because the log, the settings and the library find their files through it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace commands {

inline constexpr std::string_view APP_ID = "com.orvandel.kestrova";

// The user's data directory by the XDG rules (XDG_DATA_HOME when absolute, else
// ~/.local/share), or an error text when no home folder is known.
Result<std::filesystem::path> user_data_dir();
// The user's configuration directory by the XDG rules (XDG_CONFIG_HOME when absolute, else ~/.config).
Result<std::filesystem::path> user_config_dir();

// The application data folder, created with its parents on every call.
Result<std::filesystem::path> app_data();
// The `backups` folder inside it, created on every call.
Result<std::filesystem::path> backups_dir();
// The `logs` folder of the games' launch logs, created on every call.
Result<std::filesystem::path> logs_dir();
// The marker file of an installed Vita title; nothing for a title id that is empty or holds
// anything but ASCII letters and digits. Creates nothing.
std::optional<std::filesystem::path> vita_marker(std::string_view title_id);

}  // namespace commands
