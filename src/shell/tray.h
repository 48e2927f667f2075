// The tray icon with its menu "Afficher Kestrova" / "Quitter", through the desktop's
// StatusNotifier indicator library, loaded at run time. Main thread.
#pragma once

#include <functional>

#include "util/result.h"

namespace shell::tray {

struct Handlers {
    std::function<void()> show;
    std::function<void()> quit;
    // Called when a notification area takes the icon (true) or goes away (false).
    std::function<void(bool)> connected;
};

// Builds the tray; an error text when the indicator library cannot be had, when there is no
// session bus, or when no notification area (StatusNotifierWatcher) is on the bus: the icon
// would then be shown nowhere. In that last case the icon is still registered, and
// `connected` reports it when a notification area appears later.
Result<void> build(Handlers handlers);

// The well-known bus name of the desktop's notification area.
inline constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

}  // namespace shell::tray
