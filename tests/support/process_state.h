// What a test can tell of a process it did not start itself (a grandchild, an orphan).
#pragma once

#include <sys/types.h>

// Whether the process has ended: gone, or a zombie that its parent has yet to reap.
bool has_ended(pid_t pid);
