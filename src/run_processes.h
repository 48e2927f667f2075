// What the system says of processes, read from /proc for the runs module (runs.h), which alone
// asks: a process's state, its group and start time, its executable and working folder, and a
// signal sent to one process checked just before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runs.h"

namespace runs::processes {

// What /proc/<pid>/stat says of a process.
struct ProcessState {
    pid_t pid = 0;
    char state = 0;  // 'Z' for one that has ended and awaits its reap
    pid_t parent = 0;
    pid_t group = 0;
    std::uint64_t started = 0;
    // The name it runs under (its command, as the kernel keeps it).
    std::string name;

    bool lives() const { return state != 'Z' && state != 'X'; }
};

// The process of that id as it is now; nothing when there is none or it cannot be read.
std::optional<ProcessState> state_of(pid_t pid);

// The ids of every process now.
std::vector<pid_t> all_pids();

// Every process as it is now, read once for a whole look, and only when it is needed at all.
class Processes {
public:
    const std::vector<ProcessState>& all();
    // The living processes of the group the emulator leads, the emulator excluded; none of them
    // can predate it.
    std::vector<ProcessState> members(const Process& emulator);

private:
    bool read_ = false;
    std::vector<ProcessState> all_;
};

// The process's executable and its working folder, as their paths were when the process took them
// (a removed executable keeps its path); nothing when they cannot be read (another user's process).
std::optional<std::filesystem::path> executable_of(pid_t pid);
std::optional<std::filesystem::path> working_folder_of(pid_t pid);

// Sends the signal to the one process when it still is `expected` and in `group`, through a handle
// on it taken before the check: the signal reaches that process or none, whatever id the system
// gives out meanwhile. False when nothing was sent.
bool signal_checked(const ProcessState& expected, pid_t group, int signal);

}  // namespace runs::processes
