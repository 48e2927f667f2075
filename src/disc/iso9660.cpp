#include "disc/iso9660.h"

#include <algorithm>
#include <cstring>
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

// What the first 4 MiB of a PlayStation image say: its boot lines and its serial.
struct BootArea {
    std::uint64_t bytes_read = 0;
    bool boot2 = false;     // "BOOT2": a PlayStation 2 disc
    bool boot_one = false;  // "BOOT =" or "BOOT=": a PlayStation disc
    std::optional<std::string> serial;
};

// Reads the area in pieces through one small buffer rather than 4 MiB of fresh memory per
// image. Each piece is searched together with the last bytes of the one before, so a line
// or serial that straddles two pieces is found as in one read; the first serial of the
// first piece that holds one is the first of the whole area.
BootArea read_boot_area(const disc::File& file) {
    constexpr std::size_t PIECE = 256 * 1024;
    constexpr std::size_t OVERLAP = 10;  // the longest pattern (a serial) less one byte
    static thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(OVERLAP + PIECE);
    BootArea area;
    std::size_t carried = 0;
    while (area.bytes_read < BOOT_SEARCH_BYTES) {
        std::size_t wanted = std::min<std::uint64_t>(PIECE, BOOT_SEARCH_BYTES - area.bytes_read);
        std::size_t got = read_into(file, area.bytes_read, buffer.get() + carried, wanted);
        if (got == 0) break;
        area.bytes_read += got;
        std::string_view piece(buffer.get(), carried + got);
        area.boot2 = area.boot2 || contains(piece, "BOOT2");
        area.boot_one = area.boot_one || contains(piece, "BOOT =") || contains(piece, "BOOT=");
        if (!area.serial) area.serial = find_ps_serial(piece);
        if (got < wanted) break;  // the end of the file, where one read would have stopped too
        carried = std::min(OVERLAP, piece.size());
        std::memmove(buffer.get(), piece.data() + piece.size() - carried, carried);
    }
    return area;
}

System playstation_generation(const BootArea& area, std::uint64_t size) {
    if (area.bytes_read >= 5) {
        if (area.boot2) return System::Ps2;
        if (area.boot_one) return System::Ps1;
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
        if (upper(w[0]) && upper(w[1]) && upper(w[2]) && upper(w[3]) && digit(w[5]) && digit(w[6]) && digit(w[7]) &&
            w[8] == '.' && digit(w[9]) && digit(w[10]))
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

    // The boot line and serial sit in SYSTEM.CNF near the start of the disc.
    auto area = read_boot_area(*file);
    Classified result{playstation_generation(area, size)};
    result.game_id = std::move(area.serial);
    return result;
}

}  // namespace classify
