/*
 * Percent-encodes bytes one at a time into a growing string. form_urlencoded joins pairs with &
 * and =, keeps letters, digits and * - . _, and turns a blank into +. encode_path_segment escapes
 * a fixed set of bytes, so a / inside a segment never splits it.
 */
#include "metadata/url_encoding.h"

#include <string_view>

namespace metadata {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// The high nibble comes before the low one, so byte 0x5B becomes %5B.
void append_escaped(std::string& out, unsigned char byte) {
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void append_form_component(std::string& out, std::string_view value) {
    for (unsigned char c : value) {
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            append_escaped(out, c);
    }
}

bool escaped_in_path_segment(unsigned char c) {
    // This covers controls, the blank, DEL and every byte of a multi-byte UTF-8 character, e.g. "a
    // b/c" becomes "a%20b%2Fc".
    if (c <= 0x20 || c >= 0x7F) return true;
    return std::string_view("\"#%/<>?\\`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string form_urlencoded(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        append_form_component(out, key);
        out += '=';
        append_form_component(out, value);
    }
    return out;
}

std::string encode_path_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        if (escaped_in_path_segment(c))
            append_escaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace metadata
