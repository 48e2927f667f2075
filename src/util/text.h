// Text helpers shared by every module: UTF-8 repair, trimming and case folding that do not
// depend on the process locale (GTK sets it from the desktop).
#pragma once

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path as text, invalid UTF-8 sequences replaced.
std::string path_text(const std::filesystem::path& path);
// The text with every byte of an invalid UTF-8 sequence shown as \xNN, for an error that must
// name a file whose name is no text.
std::string utf8_escaped(std::string_view bytes);
// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode White_Space characters at both ends (the text must be UTF-8).
std::string trim(std::string_view value);
// Whether the text is empty or holds only Unicode white space.
bool is_blank(std::string_view value);
// Whether the code point is in the Unicode White_Space set.
bool is_unicode_space(char32_t c);

// ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view value);
// Equality ignoring ASCII case only.
bool ascii_iequals(std::string_view a, std::string_view b);
// Full Unicode lower-casing (root locale: the same on every desktop).
std::string unicode_lower(std::string_view value);

// Decodes UTF-8 into code points (invalid sequences become U+FFFD).
std::u32string to_u32(std::string_view value);
// Encodes code points as UTF-8.
std::string from_u32(std::u32string_view value);

// The number of characters (code points) of a UTF-8 text, and its first n characters.
std::string first_chars(std::string_view value, std::size_t n);

// Names in French quotes, in the given order: "« A »", "« A » et « B »", "« A », « B » et « C »".
std::string quoted_list(const std::vector<std::string>& names);

// The number that `text` spells whole, in the C locale's digits whatever the desktop's locale;
// nothing when any of it is not part of the number.
template <class T>
std::optional<T> parse_whole(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace text
