// The program's start: builds the application context, opens the window with its tray and
// single-instance guard, and runs the main loop until the program ends.
#pragma once

namespace shell {

// Returns the process's exit code: 0 from "Quitter", a closed window or a second launch that
// handed over; 101 when there is no display or the application cannot be built.
int run();

}  // namespace shell
