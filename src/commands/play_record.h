// The end of a game's run as every process of the program tells it: its play time recorded once,
// by the one process that took the run's end, and the `game-exited` event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app.h"
#include "runs.h"
#include "util/json.h"

namespace commands {

// Runs longer than this count as play time.
inline constexpr std::int64_t MIN_PLAY_SECS = 9;

// Sends an event; a failure to send is ignored (the page reads the library again on its next load).
void emit_quietly(App& app, const std::string& event, const Json& payload);

// The play of a run that ended after `secs`, as the `recorded` field of `game-exited` gives it:
// the game's counters once recorded, null when the run was too short or could not be recorded.
// `taken` says whether this process took the run's end (runs::take_end), and then records it;
// otherwise another process does, and its record is waited for, a few seconds at most.
Json play_of_ended_run(std::int64_t game_id, const runs::Process& emulator, bool taken, std::string_view title,
                       std::int64_t secs);

}  // namespace commands
