// The window "main": the web view with its schemes, bridge and navigation rules, the window
// icon, the close hook and drag and drop. Main thread.
#pragma once

#include "shell/window_app.h"
#include "util/result.h"

namespace shell::main_window {

inline constexpr const char* DRAG_DROP_EVENT = "kestrova://drag-drop";

// Creates the window of the application, loads the entry page and shows it. An error when the
// embedded icon cannot be decoded.
Result<void> create(WindowApp& app);

// Shows, unminimises and focuses the window; nothing when there is none. Main thread.
void show(WindowApp& app);

// Set once the tray exists; a close request hides the window only then.
void set_tray_ok();

}  // namespace shell::main_window
