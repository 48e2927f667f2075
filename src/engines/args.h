// Splitting a user's argument text into emulator arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engines {

// Splits at Unicode white space outside quotes. Single or double quotes group (and are dropped);
// an empty pair of quotes is an empty argument; an unclosed quote runs to the end; a backslash is
// an ordinary character.
std::vector<std::string> split_args(std::string_view text);

}  // namespace engines
