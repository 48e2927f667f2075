/*
 * Reads GameCube and Wii disc kinds and ids from image headers. read_disc_info picks a reader by
 * lower-cased extension and opens only regular files. Plain images are checked for the Wii magic
 * at byte 24 before the GameCube magic at 28. WIA/RVZ headers hold a big-endian disc type at 72
 * and the id at 88, and WBFS holds the id at 512. ascii_id validates whatever six bytes each
 * reader finds.
 */
#include "disc/gamecube.h"

#include <cstdint>

#include "disc/file_io.h"
#include "util/text.h"

namespace disc {

namespace {

constexpr std::uint8_t WII_MAGIC[4] = {0x5D, 0x1C, 0x9E, 0xA3};       // at 24
constexpr std::uint8_t GAMECUBE_MAGIC[4] = {0xC2, 0x33, 0x9F, 0x3D};  // at 28

// The caller must supply offset + 4 bytes; plain_header reads exactly 32, so 24–27 and 28–31 fit.
bool bytes_equal(std::string_view data, std::size_t offset, const std::uint8_t (&magic)[4]) {
    for (std::size_t i = 0; i < 4; ++i)
        if (static_cast<std::uint8_t>(data[offset + i]) != magic[i]) return false;
    return true;
}

std::uint32_t big_endian_u32(std::string_view data, std::size_t offset) {
    std::uint32_t value = 0;
    // Most significant byte first: 00 00 00 02 gives 2.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(data[offset + i]);
    return value;
}

std::optional<DiscInfo> plain_header(const File& file) {
    auto header = read_at(file, 0, 32);
    if (!header) return std::nullopt;
    auto id = ascii_id(*header);
    // Wii is tested first, so a header carrying both magics reports wii.
    if (bytes_equal(*header, 24, WII_MAGIC)) return DiscInfo{id, "wii"};
    if (bytes_equal(*header, 28, GAMECUBE_MAGIC)) return DiscInfo{id, "gamecube"};
    return std::nullopt;
}

// WIA and RVZ share the header layout; the disc type is stored big-endian.
std::optional<DiscInfo> wia_header(const File& file) {
    auto header = read_at(file, 0, 96);
    if (!header) return std::nullopt;
    // read_at returned all 96 bytes, so 72–75 and 88–93 lie inside; type 1 is gamecube, 2 is wii,
    // and any other value falls back to gamecube with no id.
    switch (big_endian_u32(*header, 72)) {
        case 1: return DiscInfo{ascii_id(header->substr(88, 6)), "gamecube"};
        case 2: return DiscInfo{ascii_id(header->substr(88, 6)), "wii"};
        default: return DiscInfo{std::nullopt, "gamecube"};
    }
}

}  // namespace

std::optional<std::string> ascii_id(std::string_view bytes) {
    // Fewer than six bytes, or any non-alphanumeric among the first six, gives nothing;
    // "ABCD01xyz" gives "ABCD01".
    if (bytes.size() < 6) return std::nullopt;
    for (char c : bytes.substr(0, 6)) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return std::nullopt;
    }
    return std::string(bytes.substr(0, 6));
}

std::optional<DiscInfo> read_disc_info(const std::filesystem::path& path) {
    auto extension = extension_text(path);
    if (!extension) return std::nullopt;
    std::string ext = text::ascii_lower(*extension);
    auto file = open_regular(path);
    if (!file) return std::nullopt;

    // Only here can a readable file yield nothing, when neither magic is present.
    if (ext == "iso" || ext == "gcm") return plain_header(*file);
    if (ext == "rvz" || ext == "wia") return wia_header(*file);
    if (ext == "wbfs") {
        auto id_bytes = read_at(*file, 512, 6);
        // A WBFS whose id bytes cannot be read still counts as wii, just without an id.
        return DiscInfo{id_bytes ? ascii_id(*id_bytes) : std::nullopt, "wii"};
    }
    if (ext == "wad") return DiscInfo{std::nullopt, "wii"};
    return DiscInfo{std::nullopt, "gamecube"};  // gcz, ciso and anything else
}

}  // namespace disc
