// The command bridge: the page's messages on the WebKit handler "kestrova" become commands of
// the dispatcher or of the shell's plug-ins, and their answers go back as JSON text that the page
// parses (a long one read by the page from its own scheme).
#pragma once

#include <webkit2/webkit2.h>

#include "shell/window_app.h"

namespace shell::bridge {

inline constexpr const char* HANDLER_NAME = "kestrova";

// Registers the handler on the window's content manager. Main thread.
void install(WindowApp& app, WebKitUserContentManager* manager);

}  // namespace shell::bridge
