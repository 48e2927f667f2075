// What an emulator's install folder holds at its top: the releases installed there over time,
// and which of them a stored executable path runs.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "engines/systems.h"

namespace engines {

// The entry at the top of `folder` that `path` lies in, judged by how the path is written or,
// failing that, by where it really is (links followed); nothing for a path elsewhere.
std::optional<std::filesystem::path> entry_holding(const std::filesystem::path& folder,
                                                   const std::filesystem::path& path);

// The entries at the top of `folder` that hold a release of the row's emulator: the folders in
// which one of its executables is found, and the AppImages.
std::vector<std::filesystem::path> releases_in(const std::filesystem::path& folder, const systems::SystemDef& row);

// The entries at the top of `folder` that hold the executable of a process running now (a game
// started from an older release while the update runs), as entry_holding names them, or as they
// are named in the old content that an update keeps beside `folder` once the new one is in.
std::vector<std::filesystem::path> entries_running(const std::filesystem::path& folder);

}  // namespace engines
