// Named moments of the program's long writes (an emulator's install or update), where a program
// made for tests (kestrova-cmd) may stop the process as a kill would. The window watches none.
#pragma once

#include <string_view>

namespace test_points {

// Called at each moment reached; nothing is called while none is set.
using Watcher = void (*)(std::string_view moment);

// Set once at start, before any thread.
void watch(Watcher watcher);

// Tells the watcher that `moment` is reached.
void reach(std::string_view moment);

}  // namespace test_points
