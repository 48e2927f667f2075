// Large command answers wait here until the page reads them from its own scheme, so that a
// long text crosses to the page as bytes and is parsed there, never built into a script value
// in the window process. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::parked_answers {

// Answers at least this long are parked; shorter ones go back inside the reply itself.
inline constexpr std::size_t MIN_PARKED_BYTES = 64 * 1024;

// The path, under the page's own origin, at which the page reads the text (once).
inline constexpr std::string_view PATH_PREFIX = "/answer/";

// Keeps the text under a new unguessable name; returns the path to read it from.
std::string park(std::string text);

// The text parked under `path`, removed from the store; nothing for an unknown or spent path.
std::optional<std::string> take(std::string_view path);

// Forgets every parked text (the page that was to read them is gone).
void drop_all();

}  // namespace shell::parked_answers
