// The single-instance name on the session bus (the application's identifier): a launch that
// finds it taken hands over to its owner and exits. Any thread: the bus is called directly, not
// through the main loop.
#pragma once

#include "shell/window_app.h"

namespace shell::instance_name {

// Gives the name back, so that the next launch starts a program of its own. Returns once the bus
// has answered: every launch that found the name taken before that has already been heard.
// Nothing when this program does not own it (started by a test driver, or without a bus).
void release(WindowApp& app);

// Takes the name again after `release`, unless another program took it meanwhile.
void take_back(WindowApp& app);

}  // namespace shell::instance_name
