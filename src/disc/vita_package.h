// Vita packages (.vpk): zip archives whose sce_sys/param.sfo names the game.
#pragma once

#include <filesystem>

#include "classify.h"

namespace classify {

// Always a `psvita` result; with the title id and title of sce_sys/param.sfo when the package
// can be read. Only the zip directory and that one entry are read, whatever the package size.
Classified classify_vpk(const std::filesystem::path& path);

}  // namespace classify
