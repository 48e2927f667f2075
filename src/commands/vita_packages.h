// Vita packages: a package must be installed into Vita3K once before the game can start by its
// title id; each successful installation leaves a marker in `vita_installed`.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace commands {

// Runs Vita3K's installation of the game's package, then writes the marker. Blocking.
Result<void> install_vita_package(std::int64_t game_id);

// Whether the game's package has been installed (its marker exists).
Result<bool> vita_installed(std::int64_t game_id);

}  // namespace commands
