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

// Ends the program once the page has saved what is still typed in its focused field, as closing
// the window does; a page that does not answer in time does not hold the end.
void save_page_then_quit(WindowApp& app);

// Whether a tray icon is shown to come back from; a close request hides the window only then.
// Follows the tray's connection to the desktop's notification area.
void set_tray_ok(bool ok);

}  // namespace shell::main_window
