// The tray icon with its menu "Afficher Kestrova" / "Quitter", through the desktop's
// StatusNotifier indicator library, loaded at run time. Main thread.
#pragma once

#include <functional>

#include "util/result.h"

namespace shell::tray {

struct Handlers {
    std::function<void()> show;
    std::function<void()> quit;
};

// Builds the tray; an error text when the indicator library or the icon cannot be had.
Result<void> build(Handlers handlers);

}  // namespace shell::tray
