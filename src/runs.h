// What runs, read where every process of the program sees it: the games launched by any of them
// (the window, kestrova-cmd, a window since closed), through notes in the data folder, and the
// processes that run from a folder or work in it, read from the system. A process's own memory
// (Sessions) is a cache of the first; nothing but /proc answers the second.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sessions.h"
#include "util/file_lock.h"
#include "util/result.h"

namespace runs {

// A process, told apart from a later one given the same id by its start time.
struct Process {
    pid_t pid = 0;
    std::uint64_t started = 0;  // field 22 of /proc/<pid>/stat: clock ticks after boot
    bool operator==(const Process&) const = default;
};

// The process of that id as it is now; nothing when there is none (a zombie still counts).
std::optional<Process> process_now(pid_t pid);

// A game's run noted by a process of the program, with the stop asked of it, if any.
struct GameRun {
    std::int64_t game_id = 0;
    Process emulator;  // leads the process group of everything the game started
    Sessions::Stop stop = Sessions::Stop::None;
    // Milliseconds since the stop now pending was first asked; meaningless while `stop` is None.
    std::int64_t stop_asked_ms_ago = 0;
};

// Held while a launch looks at the runs, starts its emulator and notes it: two processes launching
// the same game at once take turns, and the second sees the first's run. Released when destroyed.
Result<files::FileLock> take_launch_turn();

// Held by a restore from its look at the runs to its end, so that no game starts on saves it is
// writing: taken once a launch under way has noted its run, so that the restore sees it. Waits
// for another restore to end.
Result<files::FileLock> take_restore_turn();
// Whether a restore holds its turn now, in any process. Hold the launch turn meanwhile.
bool restore_under_way();

// The noted runs whose emulator still runs (or has ended but awaits its launcher's reap), by game
// id; the notes of ended runs are removed.
std::vector<GameRun> game_runs();
// The noted run of the game, when it goes on.
std::optional<GameRun> run_of(std::int64_t game_id);

// Notes, for every process of the program, the run of an emulator this process started and reaps. The note takes no
// data block (an empty file whose name says it all), so a full disk does not stop a launch; an error text when it
// cannot be made at all (no inode left, a read-only folder). Hold the launch turn meanwhile.
Result<void> note_run(std::int64_t game_id, const Process& emulator);
// Removes the run's notes; the launching process calls it when the run ends, before it reaps.
void forget_run(std::int64_t game_id, const Process& emulator);

// Notes that a stop (Asked) or a force (Forced) of the run was asked. True for the first such ask
// of the run from any process, false when it had been asked before (nothing is to be sent again);
// an error text when the note cannot be made.
Result<bool> note_stop(const GameRun& run, Sessions::Stop stop);
// Takes back a stop whose signal could not be sent, so that the next ask sends it.
void withdraw_stop(const GameRun& run);

// A process that runs from a folder or works in it.
struct FolderUser {
    pid_t pid = 0;
    // The game whose run it belongs to (the emulator or one of its group), when noted.
    std::optional<std::int64_t> game_id;
    // The program's own name: its executable's file name when that lies in the folder, else the
    // name it runs under; for a process of another's group, its group leader's.
    std::string program;
};

// Every process, however started, whose executable or working folder lies inside `folder`, as
// the system says now. Processes that cannot be read (another user's, one just ended) are skipped,
// and so is this process itself.
std::vector<FolderUser> folder_users(const std::filesystem::path& folder);

}  // namespace runs
