// Unpacked PlayStation 3, 4 and 5 games, found through their boot file EBOOT.BIN: the folder
// layout around it says which console, and PARAM.SFO or param.json name the game.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "classify.h"

namespace classify {

// Identifies a file named eboot.bin (any case); nothing when no known layout surrounds it.
std::optional<Classified> classify_boot_file(const std::filesystem::path& path);

// The first entry of `folder`, in listing order, whose name equals `name` ignoring ASCII case.
std::optional<std::filesystem::path> ci_child(const std::filesystem::path& folder, std::string_view name);

}  // namespace classify
