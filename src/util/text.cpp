/*
 * UTF-8 helpers built on ICU's decoding macros. next_code_point decodes one code point inside a
 * window of at most four bytes, and validation, lossy repair, escaping, conversion to code points
 * and character counting all build on it. append_utf8 does the reverse. Trimming and blank checks
 * use a fixed White_Space list. unicode_lower goes through ICU's UTF-16 case mapping and falls
 * back to ASCII lowering. Most functions return valid input as it stands without decoding it.
 */
#include "util/text.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace text {

namespace {

// Decodes one code point at `i`; returns false (and advances by one byte) on an invalid sequence.
// ICU's macro indexes with 32-bit integers, so it only ever sees the at most four bytes of the
// sequence: texts of 2 GiB and more are indexed with sizes.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
    // With two bytes left the window is 2, so a sequence cut off at the end is invalid rather than
    // read past the end of the text.
    const std::size_t window = std::min<std::size_t>(4, s.size() - i);
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + i), offset, static_cast<int32_t>(window), c);
    // offset is the number of bytes U8_NEXT consumed, at least one, so i always moves forward.
    i += static_cast<std::size_t>(offset);
    if (c < 0) {
        out = 0xFFFD;
        return false;
    }
    out = static_cast<char32_t>(c);
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    uint8_t buf[4];
    int32_t len = 0;
    UBool error = false;
    // U8_APPEND reports an error for surrogates and for values above 0x10FFFF; these are written
    // as U+FFFD.
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c;
        std::size_t start = i;
        // Valid sequences are copied as their original bytes: "a\xFFb" becomes "a", EF BF BD, "b".
        if (next_code_point(bytes, i, c))
            out.append(bytes.substr(start, i - start));
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string utf8_escaped(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c;
        std::size_t start = i;
        bool valid = next_code_point(bytes, i, c);
        // For a lead byte 0xC3 followed by 'x', the decoder consumes only 0xC3, which is written
        // as the four characters \xC3, and 'x' is then copied on the next pass.
        for (std::size_t k = start; k < i; ++k) {
            if (valid) {
                out += bytes[k];
            } else {
                static constexpr char HEX[] = "0123456789ABCDEF";
                const auto byte = static_cast<unsigned char>(bytes[k]);
                out += {'\\', 'x', HEX[byte >> 4], HEX[byte & 0xF]};
            }
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Import files are mostly ASCII: skip it 32 bytes at a time.
        if (bytes.size() - i >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, bytes.data() + i, sizeof words);
            // The mask keeps the top bit of each of the 32 bytes, and all clear means pure ASCII;
            // memcpy avoids unaligned reads.
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
                i += sizeof words;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        if (!next_code_point(bytes, i, c)) return false;
    }
    return true;
}

bool is_unicode_space(char32_t c) {
    // A fixed list that does not depend on the locale: U+00A0 counts as space, but U+200B, which
    // lies just past the 0x2000–0x200A range, does not.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view value) {
    // Most texts begin and end with a plain visible character: nothing to remove.
    auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
    // When both ends are printable ASCII there is nothing to trim, and the validity check ensures
    // the bytes need no repair.
    if (!value.empty() && plain(value.front()) && plain(value.back()) && is_valid_utf8(value))
        return std::string(value);
    // to_u32 replaces invalid sequences, so invalid input comes back repaired even when nothing is
    // trimmed.
    std::u32string cps = to_u32(value);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_unicode_space(cps[begin])) ++begin;
    while (end > begin && is_unicode_space(cps[end - 1])) --end;
    if (begin == 0 && end == cps.size() && is_valid_utf8(value)) return std::string(value);
    return from_u32(std::u32string_view(cps).substr(begin, end - begin));
}

bool is_blank(std::string_view value) {
    // An empty text has no code points, so it counts as blank.
    for (char32_t c : to_u32(value))
        if (!is_unicode_space(c)) return false;
    return true;
}

std::string ascii_lower(std::string_view value) {
    std::string out(value);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string unicode_lower(std::string_view value) {
    // ICU counts UTF-16 units in 32-bit integers; a text that large can only be hostile input.
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) return ascii_lower(value);
    // The text is repaired first, so invalid bytes cannot make the conversion to UTF-16 fail.
    std::string valid = utf8_lossy(value);
    // UTF-8 → UTF-16 → lower (root locale) → UTF-8.
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    // A preflight call with no buffer stores the needed length in len16 and sets an overflow
    // status, which the next line clears.
    u_strFromUTF8(nullptr, 0, &len16, valid.data(), static_cast<int32_t>(valid.size()), &status);
    status = U_ZERO_ERROR;
    // One extra unit leaves room for the terminating NUL.
    std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
    u_strFromUTF8(src.data(), len16 + 1, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status)) return ascii_lower(valid);
    status = U_ZERO_ERROR;
    // Lowercasing can change the length (U+0130 becomes two code points), so the output is
    // measured by its own preflight.
    int32_t lower_len = u_strToLower(nullptr, 0, src.data(), len16, "", &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
    u_strToLower(lower.data(), lower_len + 1, src.data(), len16, "", &status);
    if (U_FAILURE(status)) return ascii_lower(valid);
    status = U_ZERO_ERROR;
    int32_t len8 = 0;
    u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &status);
    status = U_ZERO_ERROR;
    std::string out(static_cast<std::size_t>(len8), '\0');
    u_strToUTF8(out.data(), len8 + 1, nullptr, lower.data(), lower_len, &status);
    // A missing terminator is accepted because the len8 bytes were written in full.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return ascii_lower(valid);
    return out;
}

std::u32string to_u32(std::string_view value) {
    std::u32string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        char32_t c;
        // The result is ignored: an invalid sequence already yields U+FFFD in c.
        next_code_point(value, i, c);
        out.push_back(c);
    }
    return out;
}

std::string from_u32(std::u32string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char32_t c : value) append_utf8(out, c);
    return out;
}

std::string first_chars(std::string_view value, std::size_t n) {
    // Each character takes at least one byte, so a text of n bytes or fewer cannot hold more than
    // n characters.
    if (value.size() <= n) return utf8_lossy(value);  // never more characters than bytes
    std::size_t i = 0, count = 0;
    // For "héllo" with n = 2, the loop decodes 'h' and then 'é' (two bytes), stops at i = 3 and
    // returns "hé".
    while (i < value.size() && count < n) {
        char32_t c;
        next_code_point(value, i, c);
        ++count;
    }
    // The cut always falls on a sequence boundary found by decoding.
    return utf8_lossy(value.substr(0, i));
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first name has no separator, the last one gets " et " and every other one gets ", ".
        if (i > 0) joined += i + 1 == names.size() ? " et " : ", ";
        joined += "« " + names[i] + " »";
    }
    return joined;
}

}  // namespace text
