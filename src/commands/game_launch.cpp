#include "commands/game_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app_data.h"
#include "applog.h"
#include "commands/engine_settings.h"
#include "commands/install_turn.h"
#include "commands/play_record.h"
#include "commands/run_follower.h"
#include "controllers.h"
#include "engines/args.h"
#include "engines/engine.h"
#include "engines/systems.h"
#include "library.h"
#include "runs.h"
#include "settings.h"
#include "util/files.h"
#include "util/process.h"

namespace commands {

namespace {

using engines::types::System;

// A run shorter than this that ends badly counts as a failed start.
constexpr std::int64_t FAILED_START_SECS = 30;
// Lines of the launch log shown with a failed start, each cut at this many characters (an
// emulator may print megabytes without a line feed).
constexpr std::size_t DETAIL_LINES = 12;
constexpr std::size_t DETAIL_LINE_CHARS = 500;
// How often a stopped game's group is looked at for processes still running.
constexpr auto GROUP_LOOK = std::chrono::milliseconds(250);

// Held while `stop_game` signals a process id, and by a monitor thread before it reaps its
// emulator: an id taken from Sessions therefore still names our (maybe ended) emulator, never
// a process that has since been given the same id.
std::mutex REAP_LOCK;

// A launched emulator, handed to its monitor thread.
struct LaunchedGame {
    std::int64_t game_id;
    std::string title;
    std::filesystem::path log_path;
    pid_t pid;
    runs::Process emulator;  // as noted for the program's other processes
    bool noted;              // whether the other processes know of it
};

// The emulator's stdout and stderr: one open file emptied at each launch, with two descriptors
// sharing its position so that the two streams interleave instead of overwriting each other.
struct LaunchLog {
    std::filesystem::path path;
    int out = -1;
    int err = -1;

    LaunchLog() = default;
    LaunchLog(const LaunchLog&) = delete;
    LaunchLog& operator=(const LaunchLog&) = delete;
    ~LaunchLog() {
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
    }
};

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Result<void> open_launch_log(std::int64_t game_id, LaunchLog& log) {
    auto dir = TRY(logs_dir());
    log.path = dir / fmt::format("launch-{}.log", game_id);
    // Made afresh like every file the program writes: a link or a FIFO planted at the name is
    // replaced, never written through or waited on.
    log.out = TRY(files::create_fresh(log.path, 0666));
    log.err = ::fcntl(log.out, F_DUPFD_CLOEXEC, 0);
    if (log.err < 0) return fail(system_error_text(errno));
    return {};
}

std::vector<std::string> environment_entries(const Settings& settings) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : controllers::sdl_env(settings)) entries.push_back(name + "=" + value);
    return entries;
}

engines::LaunchOptions launch_options(const Settings& settings, const library::Game& game, System system) {
    engines::LaunchOptions options;
    options.user_args = extra_args(settings, system.id());
    if (game.launch_args)
        for (auto& arg : engines::split_args(*game.launch_args)) options.user_args.push_back(std::move(arg));
    // Only the resolution can be chosen per game; everything else is the settings' choice.
    options.display_options.resolution_preset = game.resolution ? game.resolution : settings.resolution_preset;
    options.display_options.aspect_ratio = settings.aspect_ratio;
    options.display_options.speed_limit_percent = settings.speed_limit_percent;
    options.display_options.resolution_custom = settings.resolution_custom;
    options.display_options.vsync = settings.vsync;
    options.game_id = game.game_id;
    options.fullscreen = settings.fullscreen;
    return options;
}

bool vita_package_installed(const library::Game& game) {
    auto marker = vita_marker(game.game_id.value_or(""));
    std::error_code ec;
    return marker && std::filesystem::exists(*marker, ec);
}

// How far the stop of the game has gone, asked here or by another process of the program.
runs::Stop stop_of(std::int64_t game_id) {
    auto run = runs::run_of(game_id);
    return run ? run->stop : runs::Stop::None;
}

// Waits while other processes of the game's group still run: the game goes on until the last of
// them has ended.
void wait_for_group(const LaunchedGame& game) {
    while (runs::others_in_group(game.emulator)) std::this_thread::sleep_for(GROUP_LOOK);
}

// The log line of a run's end. A stop the user asked for is an ordinary end, whatever signal
// it took; so is a forced one, which is told as such. A failed start shows the end of the
// launch log.
void log_end(const LaunchedGame& game, std::int64_t secs, runs::Stop stop, bool failed, const std::string& outcome,
             const std::string& detail) {
    if (stop == runs::Stop::Forced)
        applog::log("WARN", fmt::format("« {} » arrêté de force (SIGKILL) à la demande de l'utilisateur après {}s",
                                        game.title, secs));
    else if (stop == runs::Stop::Asked)
        applog::log("INFO", fmt::format("« {} » arrêté à la demande après {}s ({})", game.title, secs, outcome));
    else if (failed)
        applog::log("ERROR", fmt::format("« {} » s'est arrêté après {}s ({}) : {}", game.title, secs, outcome, detail));
    else
        applog::log("INFO", fmt::format("« {} » fermé après {}s", game.title, secs));
}

// The monitor thread: waits for the emulator, then reports and records the run. Each step
// stands on its own, so that nothing that goes wrong in one loses the play time or the event.
void watch(App& app, const LaunchedGame& game) {
    auto started = std::chrono::steady_clock::now();
    // The emulator is left unreaped until the end, so its id (and its group's) stays ours while
    // stop_game may use it.
    auto ended = process::wait_for_end(game.pid);
    // A wrapper script that does not `exec` dies of the stop at once, and an emulator may fork
    // into the background and exit, while what they started still runs, writing its saves or
    // asking its user: the game runs on until the last of its group has ended, so that the stop
    // can still be forced and nothing starts it twice.
    if (ended) wait_for_group(game);
    std::int64_t secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    auto stop = stop_of(game.game_id);
    // Before the reap below, while the noted id still names this emulator. A run the other
    // processes never knew of is this process's alone to record.
    auto taken = game.noted ? runs::take_end(game.game_id, game.emulator) : std::nullopt;
    const bool records_here = !game.noted || taken;
    runs::forget_game_run(game.emulator);
    app.sessions().remove(game.game_id);

    auto [failed, recorded] = judge_run(ended && ended->exited_normally && ended->code == 0, secs);
    std::string detail;
    try {
        if (failed) detail = applog::tail(game.log_path, DETAIL_LINES, DETAIL_LINE_CHARS);
        log_end(game, secs, stop, failed, ended ? process::describe(*ended) : ended.error(), detail);
    } catch (...) {
        // the report is secondary to the play time and the event below
    }
    Json counters = nullptr;
    if (recorded) {
        try {
            counters = play_of_ended_run(game.game_id, game.emulator, records_here, game.title, secs);
        } catch (...) {
        }
    }
    // The page that asked for the force may have been loaded again since: the exit tells it.
    emit_quietly(app, "game-exited",
                 Json{{"detail", detail},
                      {"failed", failed},
                      {"forced", stop == runs::Stop::Forced},
                      {"game_id", game.game_id},
                      {"secs", secs},
                      {"recorded", counters},
                      {"stop_asked", stop != runs::Stop::None}});
    taken.reset();  // the record is written: a process waiting for it reads it now

    if (ended) {
        std::lock_guard lock(REAP_LOCK);
        process::reap(game.pid);
    }
}

// Hands the emulator to its own monitor thread. When no thread can be made the game stays
// untracked: it leaves Sessions at once so that nothing waits for it forever.
Result<void> start_monitor(App& app, LaunchedGame game) {
    try {
        std::thread([&app, game] {
            try {
                watch(app, game);
            } catch (...) {
                if (game.noted) (void)runs::take_end(game.game_id, game.emulator);
                runs::forget_game_run(game.emulator);
                app.sessions().remove(game.game_id);
            }
        }).detach();
        return {};
    } catch (const std::system_error& e) {
        // It still counts as running, here as in its note, until its group has ended.
        app.sessions().remove(game.game_id);
        applog::log("ERROR", fmt::format("Suivi de « {} » impossible : {}", game.title, e.what()));
        emit_quietly(app, "game-exited",
                     Json{{"detail", e.what()},
                          {"failed", true},
                          {"forced", false},
                          {"game_id", game.game_id},
                          {"secs", 0},
                          {"stop_asked", false}});
        try {
            process::reap_in_background(game.pid);
        } catch (const std::system_error&) {
            // no thread at all: the ended emulator stays a zombie until the program exits
        }
        return fail(
            fmt::format("« {} » est lancé, mais son temps de jeu ne sera pas compté : {}", game.title, e.what()));
    }
}

std::string cannot_stop(pid_t pid, const std::string& reason) {
    return fmt::format("Impossible d'arrêter le processus {} : {}", pid, reason);
}

// A stop asks, and nothing ends the emulator but itself: it may be writing its saves, or asking
// the user whether to stop at all. It is sent once: many emulators take a second SIGTERM as "stop
// now" (Dolphin says so at the first), and a save handler would run again. Asked again while a
// stop is pending, or after a force, by this process or another, it answers as the first did and
// sends nothing. The force, the user's choice, kills the whole group; the monitor of the run, here
// or in the process that follows it, reports the end as for any other. Each signal goes only to a
// group the system shows the noted emulator, with its start time, still leading.
Result<void> stop_run(const runs::GameRun& run, StopRequest request) {
    if (request == StopRequest::Ask) {
        // Noted before the signal: the monitor may see the end before this call returns.
        bool first = TRY(runs::note_stop(run.emulator, runs::Stop::Asked));
        if (!first || run.stop != runs::Stop::None) return {};
        auto signalled = runs::signal_run(run.emulator, SIGTERM);
        if (!signalled) {
            runs::withdraw_stop(run.emulator);
            return fail(cannot_stop(run.emulator.pid, signalled.error()));
        }
        return {};
    }
    TRY(runs::note_stop(run.emulator, runs::Stop::Forced));
    auto killed = runs::signal_run(run.emulator, SIGKILL);
    if (!killed) return fail(cannot_stop(run.emulator.pid, killed.error()));
    return {};
}

}  // namespace

RunOutcome judge_run(bool clean_exit, std::int64_t secs) {
    // Parenthesised, or clang-format reads `secs < … , secs >` as a template's brackets.
    return {!clean_exit && (secs < FAILED_START_SECS), secs > MIN_PLAY_SECS};
}

Result<void> launch_game(App& app, std::int64_t game_id) {
    Settings settings = TRY(settings::load_settings());
    library::Game game;
    {
        auto db = TRY(open_db());
        auto found = TRY(library::get_game(db, game_id));
        if (!found) return fail("Jeu introuvable");
        game = std::move(*found);
    }
    auto system = System::from_id(game.system);
    if (!system) return fail("Système inconnu pour ce jeu");
    // Held from the look at the runs to the note of this one: a launch of the same game in another
    // process waits, then sees it.
    auto launches = runs::take_launch_turn();
    const auto going_on = runs::game_runs();
    follow_foreign_runs(app, going_on, Announce::Yes);
    if (std::any_of(going_on.begin(), going_on.end(), [&](const runs::GameRun& run) { return run.game_id == game_id; }))
        return fail(fmt::format("« {} » est déjà en cours d'exécution", game.title));
    // An emulator started now would read saves half restored, and write its own over them at exit.
    if (runs::restore_under_way())
        return fail("Une sauvegarde est en cours de restauration : réessaie quand elle sera terminée.");
    struct stat file_status {};
    if (::stat(game.path.c_str(), &file_status) != 0)
        return fail(fmt::format("Fichier introuvable : {} — a-t-il été déplacé ou supprimé ?", game.path));
    auto executable = engine_path(settings, system->id());
    if (!executable) return fail("Configure le chemin de l'émulateur dans sa page (ou lance la détection automatique)");
    if (*system == System::PsVita && !vita_package_installed(game))
        return fail(
            "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le paquet »");

    auto command = TRY(engines::engine_for_system(*system)->build_command(*executable, game.path,
                                                                          launch_options(settings, game, *system)));

    // Held until the run is noted: an install of its folder then sees it, even when its processes
    // run a program from elsewhere (a script's shell).
    auto folder_turn = TRY(take_start_turn(*executable));
    LaunchLog log;
    TRY_VOID(open_launch_log(game_id, log));
    process::SpawnOptions options;
    options.stdout_fd = log.out;
    options.stderr_fd = log.err;
    options.extra_env = environment_entries(settings);
    options.search_path = false;       // the executable that build_command checked is the one started
    options.own_process_group = true;  // a stop reaches whatever the emulator (or its wrapper) started
    // A process group of its own is not the terminal's foreground: reading the terminal would
    // stop the emulator.
    options.null_input = true;
    auto pid = process::spawn(command.argv(), options);
    if (!pid) return fail(fmt::format("Échec du lancement : {}", pid.error()));

    // Unreaped until its monitor has forgotten its note, the emulator can be read here even if it
    // has ended already.
    auto emulator = runs::process_now(*pid).value_or(runs::Process{*pid, 0});
    auto noted = runs::note_game_run(game_id, emulator, *executable);
    folder_turn.reset();
    launches = files::FileLock();
    if (!noted)
        applog::log("WARN", fmt::format("« {} » ne sera pas vu des autres processus du programme : {}", game.title,
                                        noted.error()));
    app.sessions().add(game_id, static_cast<std::uint32_t>(*pid));
    applog::log("INFO", fmt::format("Lancement de « {} » ({})", game.title, system->id()));
    emit_quietly(app, "game-started", Json{{"game_id", game_id}});
    return start_monitor(app, LaunchedGame{game_id, game.title, log.path, *pid, emulator, noted.has_value()});
}

Result<void> stop_game(App& app, std::int64_t game_id, StopRequest request) {
    // Held while signalling: an emulator of this process still running is unreaped, so its id and
    // its group's name it and nothing else.
    std::lock_guard lock(REAP_LOCK);
    const auto going_on = runs::game_runs();
    follow_foreign_runs(app, going_on, Announce::No);
    auto run = std::find_if(going_on.begin(), going_on.end(),
                            [&](const runs::GameRun& each) { return each.game_id == game_id; });
    if (run == going_on.end()) return fail("Ce jeu n'est pas en cours d'exécution");
    TRY_VOID(stop_run(*run, request));
    if (!run->launched_here()) {
        // Told with its end, however soon that comes.
        runs::GameRun followed = *run;
        followed.stop = std::max(run->stop, request == StopRequest::Force ? runs::Stop::Forced : runs::Stop::Asked);
        follow_foreign_run(app, followed);
    }
    return {};
}

std::vector<std::int64_t> running_games(App& app) {
    const auto going_on = runs::game_runs();
    follow_foreign_runs(app, going_on, Announce::No);
    std::vector<std::int64_t> ids;
    for (const auto& run : going_on) ids.push_back(run.game_id);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<PendingStop> pending_stops(App& app) {
    const auto going_on = runs::game_runs();
    follow_foreign_runs(app, going_on, Announce::No);
    std::vector<PendingStop> pending;
    for (const auto& run : going_on)
        if (run.stop != runs::Stop::None) pending.push_back({run.game_id, run.stop_asked_ms_ago});
    return pending;
}

Result<void> launch_engine(std::string_view system_id) {
    auto system = System::from_id(system_id);
    if (!system) return fail("Système inconnu");
    Settings settings = TRY(settings::load_settings());
    auto executable = engine_path(settings, system->id());
    if (!executable) return fail("Émulateur non configuré");
    // A file that is there but cannot run is told by the system's own reason, at the start below.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*executable, ec)) return fail("Émulateur introuvable : vérifie son chemin");
    // Counted for restores as a game's run is: it would read saves half restored, and write its own
    // over them at exit.
    auto launches = runs::take_launch_turn();
    if (runs::restore_under_way())
        return fail("Une sauvegarde est en cours de restauration : réessaie quand elle sera terminée.");
    auto folder_turn = TRY(take_start_turn(*executable));
    process::SpawnOptions options;
    options.discard_output = true;
    options.search_path = false;
    options.null_input = true;
    // What it starts is its own: a refused install or restore names them all after it.
    options.own_process_group = true;
    auto pid = process::spawn({*executable}, options);
    if (!pid) return fail(fmt::format("Échec du lancement : {}", pid.error()));
    auto emulator = runs::process_now(*pid).value_or(runs::Process{*pid, 0});
    auto noted = runs::note_emulator_run(system->id(), emulator, *executable);
    folder_turn.reset();  // once noted, as for a game
    launches = files::FileLock();
    if (!noted)
        applog::log("WARN", fmt::format("{} ne sera pas vu des autres processus du programme : {}",
                                        system->def().emulator, noted.error()));
    try {
        std::thread([pid = *pid, emulator] {
            (void)process::wait_for_end(pid);
            while (runs::others_in_group(emulator)) std::this_thread::sleep_for(GROUP_LOOK);
            runs::forget_emulator_run(emulator);
            process::reap(pid);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to follow it: its note goes once its group has ended, at the next look.
        try {
            process::reap_in_background(*pid);
        } catch (const std::system_error&) {
            // no thread at all: the ended emulator stays a zombie until the program exits
        }
    }
    return {};
}

}  // namespace commands
