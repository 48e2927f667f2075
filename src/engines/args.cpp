/*
 * Splits argument text in one pass over its code points, with at most one quote open at a time; a
 * quote only opens between or inside words, so a"b c" gives the single argument ab c.
 */
#include "engines/args.h"

#include <optional>

#include "util/text.h"

namespace engines {

std::vector<std::string> split_args(std::string_view input) {
    std::vector<std::string> result;
    std::u32string current;
    bool quote_seen = false;
    std::optional<char32_t> open_quote;
    auto finish = [&] {
        // quote_seen keeps an argument made only of quotes: a '' b gives a, an empty argument,
        // then b.
        if (!current.empty() || quote_seen) result.push_back(text::from_u32(current));
        current.clear();
    };
    for (char32_t c : text::to_u32(input)) {
        if (open_quote) {
            if (c == *open_quote)
                open_quote.reset();
            else
                current.push_back(c);
        } else if (text::is_unicode_space(c)) {
            finish();
            quote_seen = false;
        } else if (c == U'"' || c == U'\'') {
            open_quote = c;
            quote_seen = true;
        } else {
            current.push_back(c);
        }
    }
    finish();
    return result;
}

}  // namespace engines
