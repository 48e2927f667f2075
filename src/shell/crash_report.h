// A backtrace on standard error when the process dies of a fatal signal. Used when tests drive
// the program (--automation) and by the window's own test programs, so that a crash in CI says
// where it happened; a user's desktop keeps the system's usual handling.
#pragma once

namespace shell::crash_report {

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: it writes the signal
// and the crashing thread's frames, then lets the signal end the process as it would have.
// Main thread, once, early.
void install();

}  // namespace shell::crash_report
