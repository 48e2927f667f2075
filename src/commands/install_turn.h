// The turns taken at an emulator's install folder (`engines/<system id>`): installs and updates of
// one folder follow one another, in this process or another (the window and kestrova-cmd), and an
// emulator is started from the folder only between them. An install or update is refused while
// anything started from the folder still runs: a portable emulator writes its saves there.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engines/folder_runs.h"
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

// Refuses while anything started from the install folder of `owner` still runs, naming it and
// saying to close it first; `change` says what would be done ("installé", "mis à jour"). Hold
// the folder's turn meanwhile.
Result<void> refuse_while_running(engines::types::System owner, std::string_view change);

// Notes that `what` (a game's title; empty for the emulator alone) runs `executable`, when that
// lies in an install folder; nothing to note otherwise. Refused while the folder is installed or
// updated. Hand the note's descriptor to the emulator: the note lasts as long as it runs.
Result<std::optional<engines::RunNote>> note_launch(const std::string& executable, std::string_view what);

}  // namespace commands
