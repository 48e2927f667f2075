// What every start of the program does first, the window's and kestrova-cmd's alike.
#pragma once

namespace program_start {

// Call first in main(), before any thread: writes past a file size limit fail as a full disk
// does instead of ending the program, and the temporary copies of settings.json and the staging
// folders of emulator installs that killed writes left behind are removed.
void prepare();

}  // namespace program_start
