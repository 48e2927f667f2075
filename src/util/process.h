// Child processes: always an argument vector (never a shell), inherited descriptors closed, and
// every child reaped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace process {

struct SpawnOptions {
    // Where the child's stdout and stderr go: nothing shares the program's own, a path appends to
    // that file, /dev/null discards.
    std::optional<std::filesystem::path> output;
    bool discard_output = false;
    // Extra environment entries ("NAME=value") on top of the program's own.
    std::vector<std::string> extra_env;
    std::optional<std::filesystem::path> working_dir;
};

// Starts argv[0] (looked up in PATH when it has no slash) and returns its process id. The caller
// must reap it (wait_for or reap_in_background).
Result<pid_t> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts a program that nobody waits for; a background thread reaps it when it ends.
Result<void> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Reaps the child on a background thread.
void reap_in_background(pid_t pid);

struct Exit {
    bool exited_normally = false;  // false when ended by a signal
    int code = -1;                 // exit code, or the signal number
};
// Waits for the child; an error text when the wait itself fails.
Result<Exit> wait_for(pid_t pid);

// What a program run to its end left behind.
struct Captured {
    Exit exit;
    std::string out;  // everything written to its standard output
    std::string err;  // everything written to its standard error
};

// Runs argv[0] to its end with `environment` ("NAME=value" entries) as its whole environment,
// standard input on /dev/null and both outputs captured in full. The two outputs are read
// together, so a child that fills both pipes never blocks; once the child has exited, what is
// left in the pipes is read and a process it left behind holding them is not waited for.
// Blocks the calling thread; the error is the system's text when the child cannot be started.
Result<Captured> run_and_capture(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

}  // namespace process
