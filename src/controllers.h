// The environment that lets SDL-based emulators see game controllers, given to every emulator
// started for a game.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings.h"

namespace controllers {

// (name, value) pairs in a fixed order: ten SDL hints unless `disable_sdl_tweaks`, then the
// user's mapping text and mapping file when they are not blank.
std::vector<std::pair<std::string, std::string>> sdl_env(const Settings& settings);

}  // namespace controllers
