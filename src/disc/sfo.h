// PARAM.SFO (the PSF format of PlayStation 3, 4 and Vita games): its text entries.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace classify {

// The text entries (formats 0x0004 and 0x0204) of a PSF file, by key; empty when the bytes are
// not one. Reads at most 256 entries and never outside the bytes.
std::map<std::string, std::string> parse_sfo(std::string_view bytes);

}  // namespace classify
