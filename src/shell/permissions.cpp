/*
 * Builds the permission table from the GRANTED list and decides whether a window may call a
 * plug-in command. Each area and command pair becomes one entry carrying a single rule: local
 * content only, in a window whose label matches "main". check finds the command by exact name,
 * walks its rules and accepts on the first label pattern that matches. Anything else is refused
 * with a message naming both the command and the window, and that includes a command missing from
 * the table.
 */
#include "shell/permissions.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace shell::permissions {

namespace {

// What the one capability grants, area by area: the default set of each built-in area, three
// more window commands, and the dialog, process (restart only) and updater plug-ins. Nothing
// that closes, hides, moves or styles the window, creates windows or exits the process.
// One area to a row, its commands filling the lines.
// clang-format off
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> GRANTED = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_size",
                "theme", "title", "unmaximize"}},
    {"dialog", {"message", "open", "save"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};
// clang-format on

}  // namespace

const std::vector<Entry>& table() {
    // The lambda runs on the first call only, since a function-local static is initialised once,
    // even when threads reach it together.
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> all;
        for (const auto& [area, commands] : GRANTED)
            for (auto command : commands)
                all.push_back({fmt::format("plugin:{}|{}", area, command), {Rule{true, {"main"}}}});
        return all;
    }();
    return entries;
}

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

Result<void> check(std::string_view command, std::string_view label, bool local_content) {
    const auto& entries = table();
    // A linear search by exact full name; a prefix or a differently cased name matches nothing.
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.command == command; });
    if (entry != entries.end()) {
        for (const auto& rule : entry->rules) {
            // A rule that requires local content is skipped for a remote page, which then falls
            // through to the refusal.
            if (rule.local_only && !local_content) continue;
            for (const auto& pattern : rule.windows)
                if (g_pattern_match_simple(pattern.c_str(), std::string(label).c_str())) return {};
        }
    }
    return fail(fmt::format("Commande {} non autorisée pour la fenêtre {}", command, label));
}

}  // namespace shell::permissions

namespace shell::permissions {

// A plain prefix test: any path under the page scheme's localhost host counts as local, and no
// other scheme or host does.
bool is_local_page(std::string_view uri) { return uri.starts_with("kestrova://localhost/"); }

}  // namespace shell::permissions
