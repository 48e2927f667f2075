// Restart after an update: the single-instance name is released, the program file started
// again, and this process ends. Main thread.
#pragma once

#include "shell/window_app.h"
#include "util/result.h"

namespace shell::restart {

Result<void> restart(WindowApp& app);

}  // namespace shell::restart
