// Display titles made from file names, and the comparison key of a title. Both are pure
// functions and give the same answer whatever the process locale.
#pragma once

#include <string>
#include <string_view>

namespace title {

// A display title from a file name without its extension: tags in parentheses and square
// brackets dropped, underscores as spaces, white space collapsed, separators trimmed. When
// nothing is left, the input trimmed of white space.
std::string clean_title(std::string_view name);

// The comparison key of a title: lower case (full Unicode rules), one leading article
// ("the ", "le ", "la ", "les ", "a ") dropped.
std::string sort_key(std::string_view title);

}  // namespace title
