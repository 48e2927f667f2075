/*
 * Parses the PSF layout: a 20-byte little-endian header gives the key table offset, data table
 * offset and entry count, followed by 16-byte index entries. parse_sfo walks at most 256 entries
 * and keeps only the two text formats. Each key and value becomes text cut at its first zero byte.
 * Entries whose offsets reach past the bytes are skipped, and a later duplicate key overwrites an
 * earlier one.
 */
#include "disc/sfo.h"

#include <algorithm>
#include <cstdint>

#include "util/text.h"

namespace classify {

namespace {

constexpr std::string_view PSF_MAGIC{"\0PSF", 4};
constexpr std::size_t HEADER_SIZE = 20;
constexpr std::size_t ENTRY_SIZE = 16;
constexpr std::uint32_t MAX_ENTRIES = 256;
constexpr std::uint16_t FORMAT_UTF8_SPECIAL = 0x0004;
constexpr std::uint16_t FORMAT_UTF8 = 0x0204;

// Little-endian, built from the highest byte down: bytes 34 12 at width 2 give 0x1234.
std::uint32_t le(std::string_view data, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(data[offset + i]);
    return value;
}

// The text up to the first zero byte.
std::string zero_terminated(std::string_view data) { return text::utf8_lossy(data.substr(0, data.find('\0'))); }

}  // namespace

std::map<std::string, std::string> parse_sfo(std::string_view bytes) {
    std::map<std::string, std::string> entries;
    if (bytes.size() < HEADER_SIZE || bytes.substr(0, 4) != PSF_MAGIC) return entries;
    // 64-bit sums: offsets from the file can never wrap around.
    std::uint64_t key_table = le(bytes, 8, 4);
    std::uint64_t data_table = le(bytes, 12, 4);
    std::uint32_t count = std::min(le(bytes, 16, 4), MAX_ENTRIES);

    for (std::uint32_t i = 0; i < count; ++i) {
        // With at most 256 entries this offset stays small; an entry past the end stops the loop,
        // as every later one lies further out.
        std::size_t entry = HEADER_SIZE + i * ENTRY_SIZE;
        if (entry + ENTRY_SIZE > bytes.size()) break;
        std::uint16_t format = static_cast<std::uint16_t>(le(bytes, entry + 2, 2));
        if (format != FORMAT_UTF8_SPECIAL && format != FORMAT_UTF8) continue;

        // The key offset is two bytes at the start of the entry; key_at equal to the size gives an
        // empty key rather than a failed substr.
        std::uint64_t key_at = key_table + le(bytes, entry, 2);
        if (key_at > bytes.size()) continue;
        // Value offset at entry + 12, used length at entry + 4: data table 0x100, offset 0x10,
        // length 8 span bytes 0x110 to 0x118.
        std::uint64_t value_at = data_table + le(bytes, entry + 12, 4);
        std::uint64_t value_end = value_at + le(bytes, entry + 4, 4);
        if (value_end > bytes.size()) continue;

        // Assignment into the map lets a repeated key keep its last value.
        entries[zero_terminated(bytes.substr(key_at))] = zero_terminated(bytes.substr(value_at, value_end - value_at));
    }
    return entries;
}

}  // namespace classify
