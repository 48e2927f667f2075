// The window destroyed by another program (xdotool windowclose, xkill) or the display that goes
// away (its server ends): GDK would end the process at once with status 1, in the middle of a
// restore or an installation. Here the program ends through its end instead: what writes
// finishes first, and the log says why the program ended.
#pragma once

#include "shell/window_app.h"

namespace shell::lost_display {

// Watches the window "main" (once created) and the X display. Main thread.
void watch(WindowApp& app);

}  // namespace shell::lost_display
