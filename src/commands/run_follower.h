// The runs that other processes of the program started (the window, kestrova-cmd, a window since
// closed), followed here as this process follows its own: the page hears of each with
// `game-started` and `game-exited`, and the play of a run whose launcher has gone is recorded by
// the process that sees it end.
#pragma once

#include <vector>

#include "app.h"
#include "runs.h"

namespace commands {

// Whether a run this process did not follow yet is told to the page with `game-started`: not when
// the caller answers with the runs anyway (the page's own look at what runs).
enum class Announce { No, Yes };

// Follows, from now until it ends, each of the runs going on (runs::game_runs) that another
// process started; this process's own are followed by their monitors.
void follow_foreign_runs(App& app, const std::vector<runs::GameRun>& going_on, Announce announce);

// Follows a run of another process, with the stop asked of it here, which its end then tells.
void follow_foreign_run(App& app, const runs::GameRun& run);

// Follows every run that other processes start from now on, as the window does from its start:
// the runs going on already are followed without a word (the page asks for them), later ones are
// announced within a second or so.
void follow_all_runs(App& app);

}  // namespace commands
