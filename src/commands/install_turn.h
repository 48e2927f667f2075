// The turns taken at an emulator's install folder (`engines/<system id>`): installs and updates of
// one folder follow one another, in this process or another (the window and kestrova-cmd), and an
// emulator is started from the folder only between them. An install or update is refused while
// anything runs from the folder or works in it, however it was started: a portable emulator
// writes its saves there.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engines/folder_swap.h"
#include "engines/types.h"
#include "util/result.h"

namespace commands {

// Held while an install or update of one folder runs.
struct InstallTurn {
    std::unique_lock<std::mutex> threads;
    engines::FolderLock processes;
};

// Waits for the turn of the install folder of `owner`, then takes it. The wait is one the end of
// the program may cut: the turn before may be waiting on a download.
Result<InstallTurn> take_install_turn(engines::types::System owner);

// Refuses while a process runs from the install folder of `owner` or works in it, naming what
// runs (a game's title, or the program's own name) and saying to close it first; `change` says
// what would be done ("installé", "mis à jour"). Hold the folder's turn meanwhile.
Result<void> refuse_while_running(engines::types::System owner, std::string_view change);

// The turn of the install folder `executable` lies in, for a start of it: hold it until the
// program has started, so that no install looks at the folder's processes in between. Nothing
// when the executable lies in no install folder (or where no turn can be taken at all); refused
// while the folder is installed or updated.
Result<std::optional<InstallTurn>> take_start_turn(const std::string& executable);

}  // namespace commands
