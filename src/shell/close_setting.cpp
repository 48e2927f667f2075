#include "shell/close_setting.h"

#include "settings.h"

namespace shell {

std::optional<bool> load_close_to_tray() {
    auto settings = settings::load_settings();
    if (!settings) return std::nullopt;
    return settings->close_to_tray;
}

}  // namespace shell
