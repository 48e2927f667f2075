/*
 * Cleans file names into display titles on Unicode code points, dropping bracketed text, turning
 * underscores into spaces, collapsing white space and trimming separators; sort_key lowercases and
 * strips one leading article.
 */
#include "title.h"

#include <array>

#include "util/text.h"

namespace title {

namespace {

bool is_trimmed_separator(char32_t c) { return c == U',' || c == U'-' || text::is_unicode_space(c); }

}  // namespace

std::string clean_title(std::string_view name) {
    std::u32string kept;
    // Depth counters allow nesting: in "x (a (b) c) y" the c is still dropped, giving "x y".
    int parens = 0;
    int brackets = 0;
    for (char32_t c : text::to_u32(name)) {
        switch (c) {
            case U'(': ++parens; continue;
            // An unmatched closer is skipped and the depth stays at zero, so it hides no later
            // text; an unmatched opener drops everything after it.
            case U')': parens = std::max(0, parens - 1); continue;
            case U'[': ++brackets; continue;
            case U']': brackets = std::max(0, brackets - 1); continue;
            default: break;
        }
        if (parens > 0 || brackets > 0) continue;
        kept.push_back(c == U'_' ? U' ' : c);
    }

    // Every run of white space becomes one blank, none at either end.
    std::u32string collapsed;
    bool pending_space = false;
    for (char32_t c : kept) {
        if (text::is_unicode_space(c)) {
            // Set only once something is kept, so leading white space vanishes, and trailing white
            // space never pushes a blank.
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) collapsed.push_back(U' ');
        pending_space = false;
        collapsed.push_back(c);
    }

    std::size_t begin = 0, end = collapsed.size();
    while (begin < end && is_trimmed_separator(collapsed[begin])) ++begin;
    while (end > begin && is_trimmed_separator(collapsed[end - 1])) --end;
    // When everything was dropped, as with "(Demo)", the original name is returned trimmed.
    if (begin == end) return text::trim(name);
    return text::from_u32(std::u32string_view(collapsed).substr(begin, end - begin));
}

std::string sort_key(std::string_view title) {
    std::string key = text::unicode_lower(title);
    // Only one leading article is dropped.
    constexpr std::array<std::string_view, 5> articles = {"the ", "le ", "la ", "les ", "a "};
    for (auto article : articles)
        if (key.starts_with(article)) return key.substr(article.size());
    return key;
}

}  // namespace title
