// The program's end, whichever way it is asked for: the window's close button (when the window
// does not go to the tray), the tray's "Quitter", SIGTERM at a logout or a shutdown, the test
// driver closing its session. Main thread.
//
// The page first saves what is still typed in its focused field and says when those saves are
// answered; then the window goes, and the commands still running are let finish what they write
// (saves, backups, the library, emulator folders), however long that takes; those that only wait
// on the network, the secret store or an open dialog are cut, and the log names them. Then the
// process ends without tearing anything down, since a cut command, a running game's watch or the
// folder watcher may still be using what the program holds.
#pragma once

#include <string>

#include "shell/window_app.h"

namespace shell::ending {

enum class Asker {
    user,    // a launch of the program meanwhile gives the end up: the user wants the window
    system,  // nothing gives it up; a launch meanwhile starts a program of its own
};

// Starts the end; nothing when one is under way already, except that the system's asking makes
// it one that no launch gives up.
void begin(WindowApp& app, Asker asker);

// The user wants the window after all (a launch, the tray's "Afficher"): an end the user asked
// for is given up. True when the program goes on; false while an end the system asked for is
// under way, in which case the window must stay away.
bool give_up();

// The window or the display was taken away from outside (`why` says how, for the log): the end
// begins as the system's, and the program ends with status 1. Main thread, its loop still running.
void lost(WindowApp& app, const std::string& why);

// The same end where the main loop can no longer run (the display is gone, or GDK is about to end
// the process): on a thread of its own, nothing of GTK touched, the instance name is given up at
// once, the commands that write finish, those that wait (on the main thread too) are cut and
// named, then the process ends with status 1. Any thread; the caller stays there for good.
[[noreturn]] void end_in_place(WindowApp& app, const std::string& why);

// The status the process ends with once the main loop has returned: 1 after a loss, else 0.
int exit_code();

// Ends the process with `code` once the main loop has returned, without running the destructors
// of static objects: a thread still running may be using them. Standard output is flushed first.
[[noreturn]] void leave_process(int code);

}  // namespace shell::ending
