// What runs, read where every process of the program sees it: the games and the emulators opened
// alone that any of them started (the window, kestrova-cmd, a window since closed), through notes
// in the data folder, and the processes that run from a folder or work in it, read from the system.
// A run is its emulator's whole process group (a wrapper that does not `exec`, an emulator that
// forks into the background): it goes on, for every process, while any member lives. A note is
// trusted only as far as the system confirms it. The runs this process started count here whether
// or not their note could be made. Nothing else in the program reads the notes or /proc, nor
// answers what runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_lock.h"
#include "util/result.h"

namespace runs {

// A stop of a running game: none asked, asked (the emulator was signalled), or forced (the user
// asked for its end, and it was killed).
enum class Stop { None, Asked, Forced };

// A process, told apart from a later one given the same id by its start time.
struct Process {
    pid_t pid = 0;
    std::uint64_t started = 0;  // field 22 of /proc/<pid>/stat: clock ticks after boot
    bool operator==(const Process&) const = default;
};

// The process of that id as it is now; nothing when there is none (a zombie still counts).
std::optional<Process> process_now(pid_t pid);

// Seconds since the process started, on the clock /proc dates processes by.
std::int64_t secs_since_start(const Process& process);

// A game's run noted by a process of the program, with the stop asked of it, if any.
struct GameRun {
    std::int64_t game_id = 0;
    Process emulator;  // leads the process group of everything the game started
    Process launcher;  // the process of the program that started it
    Stop stop = Stop::None;
    // Milliseconds since the stop now pending was first asked; meaningless while `stop` is None.
    std::int64_t stop_asked_ms_ago = 0;
    // Whether this very process started it.
    bool launched_here() const;
};

// An emulator opened alone, without a game, by a process of the program.
struct EmulatorRun {
    std::string system;  // the id of the system it was opened for
    std::string name;    // the emulator's own name, as the user knows it
    Process emulator;
};

// Held while a launch looks at the runs, starts its emulator and notes it: two processes launching
// the same game at once take turns, and the second sees the first's run. Released when destroyed.
Result<files::FileLock> take_launch_turn();

// Held by a restore from its look at the runs to its end, so that no emulator starts on saves it
// is writing: taken once a launch under way has noted its run, so that the restore sees it. Waits
// for another restore to end.
Result<files::FileLock> take_restore_turn();
// Whether a restore holds its turn now, in any process. Hold the launch turn meanwhile.
bool restore_under_way();

// The games' runs that go on, by game id. A run that has ended is no longer listed; its note is
// left to its launcher while that lives, which records it, and is otherwise set apart for the
// process that follows the run to record it (take_end).
std::vector<GameRun> game_runs();
// The game's run, when it goes on.
std::optional<GameRun> run_of(std::int64_t game_id);
// The emulators opened alone that go on.
std::vector<EmulatorRun> emulator_runs();

// Records the run of a game's emulator this process started and follows to its end: here at once,
// and for every other process of the program through a note; `executable` is the program started,
// whose install folder (if it lies in one) is then in use while the run goes on. The note takes no
// data block (an empty file whose name says it all), so a full disk does not stop a launch; an
// error text when it cannot be made at all (no inode left, a read-only folder), the run then
// counting in this process only. Hold the launch turn meanwhile.
Result<void> note_game_run(std::int64_t game_id, const Process& emulator, const std::filesystem::path& executable);
// Forgets this process's own record of its game's run, once the run's end is taken (take_end) or
// the run was not noted at all.
void forget_game_run(const Process& emulator);
// The same for an emulator opened alone for `system`; forget_emulator_run once its group is gone.
Result<void> note_emulator_run(std::string_view system, const Process& emulator,
                               const std::filesystem::path& executable);
void forget_emulator_run(const Process& emulator);

// Whether a process of the emulator's group other than the emulator itself still lives.
bool others_in_group(const Process& emulator);

// Taken by the one process that records an ended run: its launcher, or, when that has gone, a
// process that followed the run. Releasing it tells the others that the record is written.
class EndTaken {
public:
    EndTaken() = default;
    explicit EndTaken(std::filesystem::path note) : note_(std::move(note)) {}
    EndTaken(EndTaken&& other) noexcept : note_(std::move(other.note_)) { other.note_.clear(); }
    EndTaken& operator=(EndTaken&&) = delete;
    EndTaken(const EndTaken&) = delete;
    ~EndTaken();

private:
    std::filesystem::path note_;
};
// Takes the end of the game's ended run; nothing when another process took it (or no note of it
// is left). Once taken, the run is gone for every process.
std::optional<EndTaken> take_end(std::int64_t game_id, const Process& emulator);
// Waits, a few seconds at most, while another process records the end of that run.
void wait_for_record(std::int64_t game_id, const Process& emulator);

// Notes that a stop (Asked) or a force (Forced) of the run was asked. True for the first such ask
// of the run from any process, false when it had been asked before (nothing is to be sent again);
// an error text when the note cannot be made for a run of another process (a run of this one
// keeps its stops here too).
Result<bool> note_stop(const Process& emulator, Stop stop);
// Takes back a stop whose signal could not be sent, so that the next ask sends it.
void withdraw_stop(const Process& emulator);

// Sends `signal` to every process of the run, and to nothing else: to the emulator's group when
// the system shows the emulator, with its start time, leading it; once the emulator has gone, to
// each process still in its group, each checked just before. Nothing is sent when the run is over.
Result<void> signal_run(const Process& emulator, int signal);

// A process that runs from a folder or works in it, or belongs to a run started from it.
struct FolderUser {
    pid_t pid = 0;
    // The game whose run it belongs to (the emulator or one of its group), when noted.
    std::optional<std::int64_t> game_id;
    // The program's own name: its executable's file name when that lies in the folder, else the
    // name it runs under; for a process of another's group, its group leader's; for an emulator
    // opened alone from the folder, the emulator's.
    std::string program;
};

// Every process, however started, whose executable or working folder lies inside `folder`, as
// the system says now, and every process of a run started from `folder`, whatever it runs.
// Processes that cannot be read (another user's, one just ended) are skipped, and so is this
// process itself.
std::vector<FolderUser> folder_users(const std::filesystem::path& folder);

// The executables of every process running now that can be read (the program's own included).
std::vector<std::filesystem::path> running_executables();

}  // namespace runs
