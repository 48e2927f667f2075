/*
 * Serialises and parses JSON over nlohmann's ordered_json. append_string emits the literal compact
 * would emit, copying valid text directly and leaving invalid text to the serialiser. parse_strict
 * runs the library parser with a key-tracking callback, then applies nul_error, which uses
 * syntax_error to place the byte by line and column.
 */
#include "util/json.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace jsonutil {

// Indent -1 gives one line with no added spaces; ensure_ascii false leaves non-ASCII characters as
// raw UTF-8.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

void append_string(std::string& out, std::string_view text) {
    // The serialiser's own rules for the rare invalid text (where its replacements fall).
    if (!text::is_valid_utf8(text)) {
        // Wrapping the bytes in a Json string lets the serialiser's replace handler decide where
        // U+FFFD goes.
        out += compact(Json(std::string(text)));
        return;
    }
    // Valid text is copied in runs; only quotes, backslashes and control characters are
    // escaped, with the serialiser's spellings (short forms, else u00xx in lower-case hex).
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    // run is the first byte not yet copied; each escaped byte flushes the bytes before it and
    // moves run past itself.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 up, including DEL and every byte of a multi-byte character, stay in the
        // run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    // Flushes what follows the last escape, or the whole text when nothing was escaped.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

namespace {
struct DuplicateKey {
    std::string key;
};

// A syntax error at a byte offset of the text, placed by line and column (from 1).
std::string syntax_error(std::string_view text, std::size_t offset, std::string_view description) {
    offset = std::min(offset, text.size());
    std::string_view before = text.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t line_start = before.rfind('\n');
    std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return fmt::format("parse error at line {}, column {}: {}", line, column, description);
}
}  // namespace

Result<Json> parse_strict(std::string_view text) {
    // One set of seen keys per open object; the callback sees keys before their values.
    std::vector<std::set<std::string>> open_objects;
    // Each object, nested or not, pushes its own set, so a key may recur in different objects;
    // only a repeat within one object is refused.
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                // Throwing is what stops the parse at the second occurrence; the catch below turns
                // it into the duplicate field error.
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                    throw DuplicateKey{parsed.get<std::string>()};
                break;
            default: break;
        }
        return true;
    };
    try {
        Json parsed = Json::parse(text.begin(), text.end(), callback);
        // Checked only after a successful parse, so a syntax error found earlier keeps the
        // parser's own message.
        if (auto nul = nul_error(text)) return fail(std::move(*nul));
        return parsed;
    } catch (const DuplicateKey& dup) {
        return fail(fmt::format("duplicate field `{}`", dup.key));
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::optional<std::string> nul_error(std::string_view text) {
    auto nul = text.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return syntax_error(text, nul, "unexpected NUL character; expected end of input");
}

std::string invalid_type(const Json& found, std::string_view expected) {
    std::string what;
    switch (found.type()) {
        case Json::value_t::null: what = "null"; break;
        case Json::value_t::boolean: what = fmt::format("boolean `{}`", found.get<bool>()); break;
        case Json::value_t::string: what = fmt::format("string {}", compact(found)); break;
        case Json::value_t::number_integer: what = fmt::format("integer `{}`", found.get<std::int64_t>()); break;
        // Read as uint64 so numbers above the int64 maximum print exactly.
        case Json::value_t::number_unsigned: what = fmt::format("integer `{}`", found.get<std::uint64_t>()); break;
        case Json::value_t::number_float: what = fmt::format("floating point `{}`", compact(found)); break;
        case Json::value_t::array: what = "sequence"; break;
        case Json::value_t::object: what = "map"; break;
        default: what = "value"; break;
    }
    return fmt::format("invalid type: {}, expected {}", what, expected);
}

}  // namespace jsonutil
