// Child processes: always an argument vector (never a shell), an environment given explicitly,
// inherited descriptors closed, a clean signal state, and every child reaped.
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
    // Descriptors the child gets as its stdout and stderr (the caller keeps and closes its own);
    // each wins over `output` and `discard_output` for its stream.
    std::optional<int> stdout_fd;
    std::optional<int> stderr_fd;
    // Extra environment entries ("NAME=value") on top of the program's own; each replaces every
    // inherited variable of the same name.
    std::vector<std::string> extra_env;
    // The child's whole environment, in place of the program's own with `extra_env` on top.
    std::optional<std::vector<std::string>> environment;
    // Standard input from /dev/null rather than the program's own: a tool that asks a question
    // reads end of file at once.
    bool null_input = false;
    std::optional<std::filesystem::path> working_dir;
    // Whether a program name without a slash is looked up in PATH; off, it names a file of the
    // working folder, the same file a check of that path saw.
    bool search_path = true;
    // The child leads a process group of its own, so that one signal reaches it and every
    // process it starts (a wrapper script's emulator), and none of the program's own.
    bool own_process_group = false;
};

// Starts argv[0] and returns its process id. The caller must reap it (wait_for, reap or
// reap_in_background).
Result<pid_t> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts a program that nobody waits for; a background thread reaps it when it ends.
Result<void> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Reaps the child on a background thread.
void reap_in_background(pid_t pid);

struct Exit {
    bool exited_normally = false;  // false when ended by a signal
    int code = -1;                 // exit code, or the signal number
};
// "exit status: 1", or "signal: 15 (SIGTERM)" for an end by a signal.
std::string describe(const Exit& exit);

// Waits for the child and reaps it; an error text when the wait itself fails.
Result<Exit> wait_for(pid_t pid);

// What a program run to its end left behind.
struct Captured {
    Exit exit;
    std::string out;  // everything written to its standard output
    std::string err;  // everything written to its standard error
};

// Runs argv[0] to its end with `environment` ("NAME=value" entries; by default the program's own)
// as its whole environment,
// standard input on /dev/null and both outputs captured in full. The two outputs are read
// together, so a child that fills both pipes never blocks; once the child has exited, what is
// left in the pipes is read and a process it left behind holding them is not waited for.
// Blocks the calling thread; the error is the system's text when the child cannot be started.
Result<Captured> run_and_capture(const std::vector<std::string>& argv,
                                 const std::optional<std::vector<std::string>>& environment = std::nullopt);

// Waits for the child to end but leaves it unreaped: until reap() its process id cannot be given
// to another process, so whoever still holds the id may signal it safely.
Result<Exit> wait_for_end(pid_t pid);
// Reaps a child that has ended.
void reap(pid_t pid);

}  // namespace process
