// JSON helpers: the ordered record type sent to the page, serialisation that never throws on
// invalid UTF-8, and a strict parser that rejects duplicate keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

// Records sent to the page keep their members in declaration order.
using Json = nlohmann::ordered_json;

namespace jsonutil {

// Compact text; invalid UTF-8 inside strings becomes U+FFFD instead of throwing.
std::string compact(const Json& value);
// Two-space indented text, the layout of the program's files.
std::string pretty(const Json& value);
// Appends `text` as a JSON string literal: the very bytes compact() writes for that string.
void append_string(std::string& out, std::string_view text);

// Parses a whole text: white space around the value is allowed, anything else after it is an
// error, and an object that names a key twice is an error. The error is the parser's message.
Result<Json> parse_strict(std::string_view text);

// The parser takes a NUL byte for the end of the text. JSON has no place for one outside strings
// (inside, it is an error already): once a text parsed up to one, this is the error for the text
// after it. Nothing when the text holds no NUL.
std::optional<std::string> nul_error(std::string_view text);

// The reader's wording for a value of the wrong type, e.g. `invalid type: string "5", expected i64`.
std::string invalid_type(const Json& found, std::string_view expected);

}  // namespace jsonutil
