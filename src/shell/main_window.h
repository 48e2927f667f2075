// The window "main": the web view with its schemes, bridge and navigation rules, the window
// icon, the close hook (the tray, or the program's end) and drag and drop. Main thread.
#pragma once

#include "shell/window_app.h"
#include "util/result.h"

namespace shell::main_window {

inline constexpr const char* DRAG_DROP_EVENT = "kestrova://drag-drop";

// Creates the window of the application, loads the entry page and shows it. An error when the
// embedded icon cannot be decoded.
Result<void> create(WindowApp& app);

// Shows, unminimises and focuses the window, giving up an end the user asked for; nothing when
// there is no window or while an end the system asked for is under way. Main thread.
void show(WindowApp& app);

// Whether a tray icon is shown to come back from; a close request hides the window only then.
// Follows the tray's connection to the desktop's notification area.
void set_tray_ok(bool ok);

}  // namespace shell::main_window
