// GameCube and Wii disc headers: plain images (iso, gcm), WIA/RVZ and WBFS containers, and the
// extensions that carry no readable id (gcz, ciso, wad).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace disc {

struct DiscInfo {
    std::optional<std::string> id;  // the six-character disc id
    std::string kind;               // "gamecube" or "wii"
};

// The disc kind and id from the header the file's extension calls for; nothing when an iso or
// gcm has neither magic, or the header cannot be read.
std::optional<DiscInfo> read_disc_info(const std::filesystem::path& path);

// The first six bytes as a disc id when all are ASCII letters or digits.
std::optional<std::string> ascii_id(std::string_view bytes);

}  // namespace disc
