// Cue sheets: whether the data track a cue sheet names is a Sega Saturn disc.
#pragma once

#include <filesystem>

namespace classify {

// True when the track named by the cue sheet's first FILE line holds "SEGA SEGASATURN" at
// byte 0 or 16.
bool is_saturn_disc(const std::filesystem::path& cue_path);

}  // namespace classify
