// Game-file identification: decides from a file's name, extension, headers and folder names
// whether it is a game, for which system, and what its headers say of it. Only ever reads;
// never fails (what cannot be read simply tells less).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engines/types.h"

namespace classify {

struct Classified {
    explicit Classified(engines::types::System system) : system(system) {}

    engines::types::System system;
    std::optional<std::string> kind;     // "gamecube" or "wii" for GameCube/Wii discs
    std::optional<std::string> game_id;  // serial or title id from the headers
    std::optional<std::string> title;    // when the file names its game (PARAM.SFO, param.json)
};

// The system of a file whose name alone settles it (a cartridge image): nothing when the file
// or its folders must be looked at, or when the name is no game's.
std::optional<engines::types::System> cartridge_system(std::string_view file_name);

// Identifies one candidate file; `size` is its size in bytes (0 when unknown).
std::optional<Classified> classify(const std::filesystem::path& path, std::uint64_t size);

// The system named by a folder (or file) name of the path, from the path hint table.
std::optional<engines::types::System> hint_from_path(const std::filesystem::path& path);

}  // namespace classify
