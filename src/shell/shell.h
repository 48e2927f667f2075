// The program's start: builds the application context, opens the window with its tray and
// single-instance guard, and runs the main loop until the program ends.
#pragma once

namespace shell {

// Returns 101 when there is no display or the application cannot be built. Once the main loop
// has run, the process ends there (see ending.h): 0 from "Quitter", a closed window, SIGTERM or a
// second launch that handed over; 101 when the window could not be made.
int run();

}  // namespace shell
