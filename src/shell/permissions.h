// The permission table of the window: the shell's plug-in commands ("plugin:<area>|<command>")
// the page may call, each for the window "main" and local content only. The program's own
// commands are not in it and need no entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace shell::permissions {

struct Rule {
    bool local_only;                   // only pages served from the embedded files
    std::vector<std::string> windows;  // window label patterns
};

struct Entry {
    std::string command;  // full name, "plugin:window|set_size"
    std::vector<Rule> rules;
};

// The resolved table, built once.
const std::vector<Entry>& table();

bool is_plugin_command(std::string_view name);

// Whether the page of window `label` may call the plug-in command; the refusal names it.
Result<void> check(std::string_view command, std::string_view label, bool local_content);

}  // namespace shell::permissions

namespace shell::permissions {

// Whether a page address is the window's own local content (served from the embedded files).
bool is_local_page(std::string_view uri);

}  // namespace shell::permissions
