// A long command answer as the page reads it from its own scheme. WebKit moves a scheme's
// response to the page 8 KiB per message, each handled on the page's thread, so a 25 MB list
// would take thousands of messages; compressed, the same text takes a few hundred. The text is
// cut into pieces compressed on their own, which the page's workers inflate side by side while
// the page parses one piece per slice of work, drawing frames in between.
//
// Layout: for each piece in order, its compressed size and its text size (unsigned 32-bit,
// little-endian), then its raw DEFLATE bytes.
//
// A list is cut between its elements: each piece holds whole top-level elements, separated by
// their commas, without the list's brackets, so "[" + piece + "]" parses on its own. Any other
// text is cut anywhere but inside a UTF-8 sequence, and its pieces joined are the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::answer_pack {

inline constexpr std::size_t PIECE_BYTES = 512 * 1024;

struct Packed {
    std::string bytes;
    bool list = false;  // the pieces are runs of a list's elements
};

Packed pack(std::string_view text, std::size_t piece_bytes = PIECE_BYTES);

}  // namespace shell::answer_pack
