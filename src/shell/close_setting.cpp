#include "shell/close_setting.h"

#include "settings.h"

namespace shell {

// The file alone: closing the window must not wait for the secret store's credentials.
std::optional<bool> load_close_to_tray() {
    auto path = settings::settings_path();
    if (!path) return std::nullopt;
    auto settings = settings::read_settings_from(*path);
    if (!settings) return std::nullopt;
    return settings->close_to_tray;
}

}  // namespace shell
