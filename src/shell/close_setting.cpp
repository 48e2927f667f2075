#include "shell/close_setting.h"

#include <fstream>
#include <iterator>

#include "commands/app_data.h"
#include "util/json.h"

namespace shell {

// Reads settings.json directly until the settings module is available to the shell: a missing
// file gives the defaults (false), an unreadable or unparsable one gives nothing.
std::optional<bool> load_close_to_tray() {
    auto dir = commands::app_data();
    if (!dir) return std::nullopt;
    auto path = *dir / "settings.json";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto settings = jsonutil::parse_strict(text);
    if (!settings || !settings->is_object()) return std::nullopt;
    auto value = settings->find("close_to_tray");
    if (value == settings->end() || value->is_null()) return false;
    if (!value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace shell
