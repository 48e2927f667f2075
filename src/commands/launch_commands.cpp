// The commands of game launching, display and Vita packages.
#include "commands/dispatcher.h"
#include "commands/game_launch.h"
#include "commands/vita_packages.h"
#include "display.h"
#include "library.h"
#include "tasks.h"
#include "util/text.h"

namespace commands {

namespace {

// TRY makes a missing or non-integer gameId fail the command before launch_game is called.
Result<Json> launch_game_command(App& app, const Args& args) {
    return answer_nothing(launch_game(app, TRY(args.i64("gameId"))));
}

Result<Json> stop_game_command(App& app, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    // The force flag is optional: when it is absent it reads as false and the stop is sent as
    // StopRequest::Ask, and only force=true sends StopRequest::Force.
    bool force = TRY(args.optional_flag("force")).value_or(false);
    return answer_nothing(stop_game(app, id, force ? StopRequest::Force : StopRequest::Ask));
}

Result<Json> running_games_command(App& app, const Args&) { return Json(running_games(app)); }

// A page loaded again learns here which stops are pending, to show them and their grace.
Result<Json> pending_stops_command(App& app, const Args&) {
    // Built from an empty array, so with no pending stop the page gets [] rather than null.
    Json pending = Json::array();
    for (const auto& stop : pending_stops(app))
        pending.push_back(Json{{"game_id", stop.game_id}, {"asked_ms_ago", stop.asked_ms_ago}});
    return pending;
}

Result<Json> launch_engine_command(App&, const Args& args) {
    return answer_nothing(launch_engine(TRY(args.text("system"))));
}

// The monitors come from the shell; xrandr runs on the blocking pool so that no command waits for it.
Result<Json> display_info(App& app, const Args&) {
    auto monitors = TRY(app.monitors());
    // Only the OS mode query goes through run_blocking; the monitors are read first, and a failure
    // to read them ends the command before xrandr is queried.
    auto modes = app.tasks().run_blocking([] { return display::query_os_modes(); });
    return Json(display::match_monitors(monitors, modes));
}

Result<Json> set_game_resolution(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    auto given = TRY(args.optional_text("resolution"));
    std::optional<std::string> resolution;
    // An absent or blank resolution leaves the optional empty, so the column is set to NULL and
    // the game's resolution is cleared; "  1920x1080 " is stored as "1920x1080".
    if (given && !text::is_blank(*given)) resolution = text::trim(*given);
    auto db = TRY(open_db());
    // The changed-row count is dropped, so an unknown gameId still answers null.
    TRY(db.execute("UPDATE games SET resolution = ?1 WHERE id = ?2", {resolution, id}));
    return Json(nullptr);
}

Result<Json> install_vita_package_command(App&, const Args& args) {
    return answer_nothing(install_vita_package(TRY(args.i64("gameId"))));
}

Result<Json> vita_installed_command(App&, const Args& args) { return answer(vita_installed(TRY(args.i64("gameId")))); }

}  // namespace

std::vector<Command> launch_commands() {
    // Each interface name maps to its handler and Kind; only display_info is Async and only
    // install_vita_package is Blocking, the rest are Sync.
    return {
        {"launch_game", Kind::Sync, launch_game_command},
        {"stop_game", Kind::Sync, stop_game_command},
        {"running_games", Kind::Sync, running_games_command},
        {"pending_stops", Kind::Sync, pending_stops_command},
        {"launch_engine", Kind::Sync, launch_engine_command},
        {"display_info", Kind::Async, display_info},
        {"set_game_resolution", Kind::Sync, set_game_resolution},
        {"install_vita_package", Kind::Blocking, install_vita_package_command},
        {"vita_installed", Kind::Sync, vita_installed_command},
    };
}

}  // namespace commands
