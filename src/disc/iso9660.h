// ISO 9660 images: the Xbox disc magic, and the primary volume descriptor's system identifier
// that tells PSP and PlayStation discs apart; PlayStation 1 and 2 are then told by the boot
// line of SYSTEM.CNF, or by size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "classify.h"

namespace classify {

// What the ISO-level checks say of an image; nothing when it is none of Xbox, PSP, PS1, PS2.
std::optional<Classified> classify_iso(const std::filesystem::path& path, std::uint64_t size);

// The first PlayStation serial (four capital letters, "_", three digits, ".", two digits)
// in the bytes, bytes of 0x80 and above counting as spaces.
std::optional<std::string> find_ps_serial(std::string_view bytes);

}  // namespace classify
