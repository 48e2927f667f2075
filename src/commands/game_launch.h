// Starting library games in their emulators and following them until they end: the launch log,
// the Sessions entry, the monitor thread with play time, and the two game events. Also the
// untracked start of an emulator on its own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app.h"
#include "util/result.h"

namespace commands {

// Starts the game's emulator with its launch log and controller environment, enters it in
// Sessions, emits `game-started` and hands it to a monitor thread. An emulator that lies in an
// install folder notes its run there (install_turn.h), and is refused while that folder is
// installed or updated. A refused launch starts and writes nothing. Main thread (launches never
// run at the same time).
Result<void> launch_game(App& app, std::int64_t game_id);

// What the user asked of a running game: that it stop (the emulator decides when, and whether),
// or that it end now.
enum class StopRequest { Ask, Force };

// Ask sends SIGTERM to the emulator's process group once per run, whichever process launched it;
// asked again while that stop is pending, it answers the same and sends nothing. The emulator
// takes the time it needs, and may decline. Force kills the group with SIGKILL, and nothing else
// does. The monitor thread reports the end, telling whether a stop had been asked.
Result<void> stop_game(App& app, std::int64_t game_id, StopRequest request);

// The ids of the games that run, whichever process of the program launched them.
std::vector<std::int64_t> running_games(App& app);

// A running game whose stop has been asked (or forced), and how long ago it was first asked.
struct PendingStop {
    std::int64_t game_id;
    std::int64_t asked_ms_ago;
};
std::vector<PendingStop> pending_stops(App& app);

// How a finished run counts: `failed` when it ended badly (or the wait failed) within its first
// 30 seconds, `recorded` as play time from 10 seconds on.
struct RunOutcome {
    bool failed;
    bool recorded;
    bool operator==(const RunOutcome&) const = default;
};
RunOutcome judge_run(bool clean_exit, std::int64_t secs);

// Starts a system's emulator without a game: output discarded, untracked, reaped when it ends;
// its run is noted in its install folder as a game's is.
Result<void> launch_engine(std::string_view system_id);

}  // namespace commands
