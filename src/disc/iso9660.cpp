#include "disc/iso9660.h"

#include <memory>

#include "disc/file_io.h"
#include "util/text.h"

namespace classify {

namespace {

using engines::types::System;

constexpr std::uint64_t XBOX_MAGIC_OFFSET = 0x10000;
constexpr std::string_view XBOX_MAGIC = "MICROSOFT*XBOX*MEDIA";
constexpr std::uint64_t VOLUME_DESCRIPTOR_OFFSET = 0x8000;
// SYSTEM.CNF lies near the start of a PlayStation disc; this much covers it.
constexpr std::size_t BOOT_SEARCH_BYTES = 4 * 1024 * 1024;
// Above this a PlayStation disc without a readable boot line is taken for a DVD (PS2).
constexpr std::uint64_t LARGEST_PS1_IMAGE = 786'432'000;

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

System playstation_generation(std::string_view head, std::uint64_t size) {
    if (head.size() >= 5) {
        if (contains(head, "BOOT2")) return System::Ps2;
        if (contains(head, "BOOT =") || contains(head, "BOOT=")) return System::Ps1;
    }
    return size <= LARGEST_PS1_IMAGE ? System::Ps1 : System::Ps2;
}

}  // namespace

std::optional<std::string> find_ps_serial(std::string_view bytes) {
    // "SLUS_123.45": the underscore is rare in disc data, so look for it first.
    constexpr std::size_t WIDTH = 11, UNDERSCORE = 4;
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Bytes of 0x80 and above count as spaces, which match no position of the pattern.
    std::size_t from = UNDERSCORE;
    while (from + (WIDTH - UNDERSCORE) <= bytes.size()) {
        std::size_t mark = bytes.find('_', from);
        if (mark == std::string_view::npos || mark + (WIDTH - UNDERSCORE) > bytes.size()) break;
        std::string_view w = bytes.substr(mark - UNDERSCORE, WIDTH);
        if (upper(w[0]) && upper(w[1]) && upper(w[2]) && upper(w[3]) && digit(w[5]) && digit(w[6]) &&
            digit(w[7]) && w[8] == '.' && digit(w[9]) && digit(w[10]))
            return std::string(w);
        from = mark + 1;
    }
    return std::nullopt;
}

std::optional<Classified> classify_iso(const std::filesystem::path& path, std::uint64_t size) {
    auto file = disc::open_regular(path);
    if (!file) return std::nullopt;

    if (read_range(*file, XBOX_MAGIC_OFFSET, XBOX_MAGIC.size()) == XBOX_MAGIC) return Classified{System::Xbox};

    std::string descriptor = read_range(*file, VOLUME_DESCRIPTOR_OFFSET, 48);
    if (descriptor.size() != 48 || descriptor.substr(1, 5) != "CD001") return std::nullopt;
    std::string identifier = text::trim(text::utf8_lossy(descriptor.substr(8, 32)));
    if (identifier.size() < 8) return std::nullopt;
    if (identifier.starts_with("PSP GAME")) return Classified{System::Psp};
    if (!identifier.starts_with("PLAYSTATION")) return std::nullopt;

    // The boot line and serial sit in SYSTEM.CNF near the start; one read is enough.
    auto buffer = std::make_unique_for_overwrite<char[]>(BOOT_SEARCH_BYTES);  // filled by the read
    std::string_view head(buffer.get(), read_into(*file, 0, buffer.get(), BOOT_SEARCH_BYTES));
    Classified result{playstation_generation(head, size)};
    result.game_id = find_ps_serial(head);
    return result;
}

}  // namespace classify
