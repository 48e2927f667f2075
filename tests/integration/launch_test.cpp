// Game launching with fake emulators: shell scripts written by the test that record what they
// were given and end the way the case needs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "app_data.h"
#include "commands/game_launch.h"
#include "library.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"

using engines::types::System;
namespace fs = std::filesystem;

namespace {

// Per-test state: a temporary home whose root holds a bin directory for the fake emulators and the
// files they write, and a TestApp through which commands are called and emitted events are read.
// The helpers below open a new database connection on each call rather than keeping one open.
struct Fixture {
    TempHome home;
    TestApp app;
    fs::path bin = home.root() / "bin";

    // A fake emulator: runs `setup`, writes its arguments (one per line), environment and process
    // id next to itself, runs `body`, then exits with `code`.
    fs::path emulator(const std::string& name, const std::string& body, int code = 0, const std::string& setup = "") {
        // The setup text runs before anything is recorded, so a setup that blocks also delays the
        // .pid file that wait_started polls for. The script path ($0) and then each argument are
        // printed one per line, which lets argv_of compare exact words, including ones that
        // contain spaces. The body runs after the records are written, and the exit code lets a
        // case end in failure.
        auto path = home.write(bin / name, "#!/bin/sh\n" + setup +
                                               "\nhere=$(dirname \"$0\")\n"
                                               "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$here/" +
                                               name +
                                               ".argv\"\n"
                                               "env > \"$here/" +
                                               name +
                                               ".env\"\n"
                                               "echo $$ > \"$here/" +
                                               name + ".pid\"\n" + body + "\nexit " + std::to_string(code) + "\n");
        // owner_all includes the execute bit; without it the launch is refused with "Permission
        // denied", as AnEmulatorThatCannotStartLeavesNoSession shows.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Element 0 is the script path as it was invoked, and the arguments follow in order.
    std::vector<std::string> argv_of(const std::string& name) { return lines(read_file(bin / (name + ".argv"))); }

    // Splits on line feeds with getline, so a trailing line feed adds no empty last element, and
    // empty text gives an empty vector.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    // Writes a three-byte file at games/<title><extension>, inserts it, then reads the id back by
    // path. Each call in a test therefore needs a distinct title and extension pair.
    std::int64_t add_game(const std::string& title, System system, const std::optional<std::string>& game_id = {},
                          const std::string& extension = ".rom") {
        auto db = commands::open_db().value();
        auto path = home.write(home.root() / "games" / (title + extension), "rom");
        EXPECT_TRUE(library::insert_game_full(db, path.string(), system, title, std::nullopt, game_id, std::nullopt));
        return scalar("SELECT id FROM games WHERE path = ?1", path.string());
    }
    // Binds the single parameter as ?1 and returns column 0 of the first row as a 64-bit integer.
    // A query that yields no row is reported with the SQL text.
    static std::int64_t scalar(const std::string& sql, sqlite::Param param) {
        auto db = commands::open_db().value();
        auto statement = db.prepare(sql).value();
        EXPECT_TRUE(statement.bind({param}));
        EXPECT_TRUE(statement.step().value()) << sql;
        return statement.row().i64(0).value();
    }
    // The outer value() unwraps the query result and the inner one unwraps the optional game, so
    // the id must exist.
    library::Game game(std::int64_t id) {
        auto db = commands::open_db().value();
        return library::get_game(db, id).value().value();
    }
    // The column name is pasted into the statement text while the value and the id are bound as ?1
    // and ?2, so callers pass a literal column name.
    void set(std::int64_t id, const std::string& assignment, sqlite::Param value) {
        auto db = commands::open_db().value();
        ASSERT_TRUE(db.execute("UPDATE games SET " + assignment + " = ?1 WHERE id = ?2", {value, id}));
    }
    void settings(const std::function<void(Settings&)>& change) { ASSERT_TRUE(settings::update_settings(change)); }

    // For example, id 7 gives <data dir>/logs/launch-7.log.
    fs::path launch_log(std::int64_t id) {
        return home.data_dir() / "logs" / ("launch-" + std::to_string(id) + ".log");
    }

    // The payload of the game's `game-exited`, once the monitor thread has sent it.
    Json wait_exited(std::int64_t id, std::chrono::seconds limit = std::chrono::seconds(20)) {
        // Polls the collected events every 20 ms and returns the first game-exited event whose
        // game_id matches. On timeout it records a non-fatal failure and returns a null Json, so
        // the test goes on and fails on its later checks.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& [name, payload] : app.events())
                if (name == "game-exited" && payload["game_id"] == id) return payload;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no game-exited for game " << id;
        return Json();
    }
    // Waits until the fake emulator has written its files (its setup has run).
    void wait_started(const std::string& name) {
        // Gives up silently after 1000 polls of 10 ms, about 10 s. The .pid file is the last
        // record the script writes before its body runs.
        for (int i = 0; i < 1000 && read_file(bin / (name + ".pid")).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::int64_t play_sessions(std::int64_t id) {
        return scalar("SELECT COUNT(*) FROM play_sessions WHERE game_id = ?1", id);
    }
    Json running() { return app.call("running_games").value(); }
    // Expects the command to fail and returns its error text. An unexpected success is recorded as
    // a failure and yields "", which then also fails the caller's comparison.
    std::string error_of(const std::string& command, const Json& args) {
        auto answer = app.call(command, args);
        EXPECT_FALSE(answer) << command << " " << args.dump();
        return answer ? "" : answer.error();
    }
};

TEST(LaunchGame, RefusesInOrderWithoutAnyTrace) {
    // Each game is built to fail at exactly one check. The expected messages, read in order, show
    // which check comes first.
    Fixture f;
    auto exe = f.emulator("emu", "");
    auto unknown = f.add_game("Unknown", System::Ps1);
    // The system is rewritten to a value the launcher does not know, and the file is also removed.
    // Getting the system message rather than the file message proves the order of the two checks.
    f.set(unknown, "system", std::string("amiga"));
    fs::remove(f.game(unknown).path);  // the system check comes before the file check
    auto gone = f.add_game("Gone", System::Ps1);
    fs::remove(f.game(gone).path);
    // A ps2 game with no engine path in the settings.
    auto unconfigured = f.add_game("Unconfigured", System::Ps2);
    auto vita = f.add_game("Vita", System::PsVita, "PCSE00001");
    // The '/' makes the title id unusable as a marker name. It gets the same message as a valid id
    // that is simply not installed.
    auto vita_bad_id = f.add_game("Vita bad id", System::PsVita, "PCSE/0001");
    auto folder_emulator = f.add_game("Folder", System::Nes);
    f.settings([&](Settings& s) {
        // The nes path points at the bin directory itself, not at a file, which produces the
        // emulator-not-found message.
        s.engine_paths = {{"ps1", exe.string()}, {"psvita", exe.string()}, {"nes", f.bin.string()}};
    });

    struct Case {
        std::int64_t id;
        std::string expected;
    } cases[] = {
        {999, "Jeu introuvable"},
        {unknown, "Système inconnu pour ce jeu"},
        {gone, "Fichier introuvable : " + f.game(gone).path + " — a-t-il été déplacé ou supprimé ?"},
        {unconfigured, "Configure le chemin de l'émulateur dans sa page (ou lance la détection automatique)"},
        {vita,
         "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le paquet »"},
        {vita_bad_id,
         "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le paquet »"},
        {folder_emulator, "Mesen introuvable : configure son chemin ou lance la détection automatique"},
    };
    // No refusal may leave a launch log behind.
    for (const auto& c : cases) {
        EXPECT_EQ(f.error_of("launch_game", {{"gameId", c.id}}), c.expected);
        EXPECT_FALSE(fs::exists(f.launch_log(c.id))) << c.expected;
    }
    // No emu.argv file means the script never ran for any of the cases.
    EXPECT_FALSE(fs::exists(f.bin / "emu.argv")) << "nothing was started";
    EXPECT_EQ(f.running(), Json::array());
    EXPECT_TRUE(f.app.events().empty());
}

TEST(LaunchGame, GivesTheEmulatorItsArgumentsEnvironmentAndLog) {
    Fixture f;
    // Writes one stderr line between two stdout lines, then exits with status 3, a non-clean end.
    auto exe = f.emulator("duck", "echo to-stdout; echo to-stderr >&2; echo again", 3);
    auto id = f.add_game("Crash", System::Ps1);
    // The user's quote is never closed: it runs to the end of the text.
    f.set(id, "launch_args", std::string("-x 'two words"));
    // fullscreen adds "-fullscreen", the settings words come after the launcher's own flags, and
    // the mapping text is trimmed before it is exported.
    f.settings([&](Settings& s) {
        s.engine_paths = {{"ps1", exe.string()}};
        s.engine_args = {{"ps1", "--settings-word"}};
        s.fullscreen = true;
        s.sdl_mappings = "  pad,mapping \n";
    });
    setenv("SDL_JOYSTICK_HIDAPI", "0", 1);  // a variable of the program's own is replaced
    // Content left by an earlier run, which must be gone after this launch.
    f.home.write(f.launch_log(id), "an older run\n");

    // launch_game answers null at once; the end of the run arrives later as a game-exited event.
    ASSERT_EQ(f.app.call("launch_game", {{"gameId", id}}).value(), nullptr);
    auto exited = f.wait_exited(id);
    // Cleared after the run so that later tests in the same process do not inherit the variable.
    unsetenv("SDL_JOYSTICK_HIDAPI");

    // Expected order: script path, "-batch", "-fullscreen", the settings words, the game's own
    // words with the unclosed quote kept as one word, "--", then the ROM path.
    EXPECT_EQ(f.argv_of("duck"), (std::vector<std::string>{exe.string(), "-batch", "-fullscreen", "--settings-word",
                                                           "-x", "two words", "--", f.game(id).path}));
    auto env = Fixture::lines(read_file(f.bin / "duck.env"));
    // Exactly one entry, and it holds 1 although the test exported 0. The program's value replaces
    // the inherited one instead of being added beside it.
    EXPECT_EQ(std::count(env.begin(), env.end(), "SDL_JOYSTICK_HIDAPI=1"), 1);
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& e) { return e.starts_with("SDL_JOYSTICK_HIDAPI="); }), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "SDL_GAMECONTROLLERCONFIG=pad,mapping"), 1);
    // HOME is the temporary root plus /home, so the emulator never sees the real home directory.
    EXPECT_EQ(std::count(env.begin(), env.end(), "HOME=" + f.home.root().string() + "/home"), 1);

    // Both streams in one emptied file, in the order they were written.
    EXPECT_EQ(read_file(f.launch_log(id)), "to-stdout\nto-stderr\nagain\n");
    // secs is copied from the event into the expected object, so the comparison below checks every
    // other field exactly, while this bound only checks that the run was short.
    std::int64_t secs = exited["secs"];
    EXPECT_LT(secs, 5);
    // Exit 3 after under 5 s counts as a failed start: failed is true, recorded is null and no
    // play session is stored. The detail is the log text without its final line feed.
    EXPECT_EQ(exited, (Json{{"detail", "to-stdout\nto-stderr\nagain"},
                            {"failed", true},
                            {"forced", false},
                            {"game_id", id},
                            {"secs", secs},
                            {"recorded", nullptr},
                            {"stop_asked", false}}));
    EXPECT_EQ(f.app.events().front(), (std::pair<std::string, Json>{"game-started", {{"game_id", id}}}));
    EXPECT_EQ(f.play_sessions(id), 0);
    EXPECT_EQ(f.running(), Json::array());
    // The end line in the program's log joins the output lines with " | ".
    auto log = read_file(f.home.data_dir() / "kestrova.log");
    EXPECT_NE(log.find("[INFO] Lancement de « Crash » (ps1)"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] « Crash » s'est arrêté après " + std::to_string(secs) +
                       "s (exit status: 3) : to-stdout | to-stderr | again"),
              std::string::npos);
}

TEST(LaunchGame, AFailedStartReportsItsLogAsCappedText) {
    Fixture f;
    // A Latin-1 byte, then 200 KB without a line feed.
    auto exe = f.emulator("latin", "printf 'caf\\351\\n'; head -c 200000 /dev/zero | tr '\\0' x", 1);
    auto id = f.add_game("Latin", System::Ps1);
    f.settings([&](Settings& s) { s.engine_paths = {{"ps1", exe.string()}}; });

    ASSERT_EQ(f.app.call("launch_game", {{"gameId", id}}).value(), nullptr);
    auto exited = f.wait_exited(id);
    // The invalid byte becomes U+FFFD, and the 200000-character line is cut to 500 'x' followed by
    // one U+2026 ellipsis.
    EXPECT_EQ(exited["detail"], "caf\uFFFD\n" + std::string(500, 'x') + "\u2026");
    // Despite 200 KB of emulator output, the program's log stays under 10000 bytes.
    EXPECT_LT(fs::file_size(f.home.data_dir() / "kestrova.log"), 10'000u);
    EXPECT_NE(f.app.call("get_log").value().get<std::string>().find("caf\uFFFD | xxx"), std::string::npos)
        << "the log stays readable";
}

TEST(LaunchGame, TheLaunchLogReplacesWhateverIsPlantedAtItsName) {
    Fixture f;
    auto exe = f.emulator("planted", "echo fresh");
    auto through_link = f.add_game("Link", System::Ps1);
    auto on_fifo = f.add_game("Fifo", System::Ps1);
    f.settings([&](Settings& s) { s.engine_paths = {{"ps1", exe.string()}}; });
    auto victim = f.home.write("victim.txt", "keep me\n");
    fs::create_directories(f.launch_log(through_link).parent_path());
    // The launch log name is made a symbolic link to a file outside the logs directory.
    fs::create_symlink(victim, f.launch_log(through_link));
    // Opening a FIFO for writing waits for a reader, so a launch that opened it normally would not
    // return.
    ASSERT_EQ(::mkfifo(f.launch_log(on_fifo).c_str(), 0600), 0);

    for (auto id : {through_link, on_fifo}) {
        ASSERT_EQ(f.app.call("launch_game", {{"gameId", id}}).value(), nullptr);  // a FIFO would block here
        f.wait_exited(id);
        // symlink_status does not follow links, so a regular file here means the link or FIFO
        // itself was replaced, not written through.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.launch_log(id)))) << id;
        EXPECT_EQ(read_file(f.launch_log(id)), "fresh\n");
    }
    // The link's target is unchanged: the fresh output did not reach it.
    EXPECT_EQ(read_file(victim), "keep me\n");
}

TEST(LaunchGame, UsesTheGameResolutionAndTheSettingsForTheRest) {
    Fixture f;
    auto exe = f.emulator("dolphin", "");
    auto own = f.add_game("Own", System::GamecubeWii);
    auto plain = f.add_game("Plain", System::GamecubeWii);
    // Only this game has its own resolution; the other one falls back to the 720p preset in the
    // settings.
    f.set(own, "resolution", std::string("1080p"));
    f.settings([&](Settings& s) {
        s.dolphin_path = exe.string();
        s.resolution_preset = "720p";
        s.vsync = true;
    });
    // Worked mapping: 1080p gives multiplier 3 and 720p gives 2. Each run rewrites dolphin.argv,
    // so the check after each wait reads that run's arguments.
    for (auto [id, multiplier] : {std::pair{own, "3"}, {plain, "2"}}) {
        ASSERT_EQ(f.app.call("launch_game", {{"gameId", id}}).value(), nullptr);
        auto exited = f.wait_exited(id);
        EXPECT_EQ(exited["failed"], false);
        EXPECT_EQ(exited["detail"], "");
        EXPECT_EQ(f.argv_of("dolphin"),
                  (std::vector<std::string>{exe.string(), "-b", "-C",
                                            std::string("GFX.Settings.InternalResolution=") + multiplier, "-C",
                                            "GFX.Hardware.VSync=True", "-e", f.game(id).path}));
    }
}

TEST(LaunchGame, StopGameSignalsTheEmulatorAndTheMonitorReportsTheEnd) {
    Fixture f;
    // exec replaces the shell with sleep, so SIGTERM ends the process by the signal itself, and
    // the run is judged failed.
    auto killed = f.emulator("killed", "exec sleep 30");
    // It takes the stop once its child runs, which it tells: a stop before would leave the child
    // running on in the game's group, and the game with it.
    auto graceful =
        f.emulator("graceful",
                   "sleep 30 &\nchild=$!\ntrap 'kill $child; exit 0' TERM\necho $child > \"$here/graceful.child\"\n"
                   "wait $child");
    auto first = f.add_game("First", System::Snes);
    auto second = f.add_game("Second", System::Nes);
    f.settings([&](Settings& s) { s.engine_paths = {{"snes", killed.string()}, {"nes", graceful.string()}}; });

    for (auto [id, name, failed] : {std::tuple{first, "killed", true}, {second, "graceful", false}}) {
        ASSERT_EQ(f.app.call("launch_game", {{"gameId", id}}).value(), nullptr);
        f.wait_started(name);
        // Only for the graceful case, waits for the child file, so the stop arrives after the trap
        // is installed.
        for (int i = 0; i < 1000 && name == std::string("graceful") && read_file(f.bin / "graceful.child").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(f.running(), Json::array({id}));
        // Already running: refused with its title, even once its file has gone.
        fs::remove(f.game(id).path);
        EXPECT_EQ(f.error_of("launch_game", {{"gameId", id}}),
                  "« " + f.game(id).title + " » est déjà en cours d'exécution");

        ASSERT_EQ(f.app.call("stop_game", {{"gameId", id}}).value(), nullptr);
        auto exited = f.wait_exited(id);
        EXPECT_EQ(exited["failed"], failed) << name;
        // Both runs report stop_asked, whether they ended by the signal or by exit 0.
        EXPECT_EQ(exited["stop_asked"], true) << name << ": the page shows no failed start";
        EXPECT_EQ(f.running(), Json::array());
        // Once the game has left the running list, a second stop is refused.
        EXPECT_EQ(f.error_of("stop_game", {{"gameId", id}}), "Ce jeu n'est pas en cours d'exécution");
    }
    // A stop the user asked for is an ordinary end, however the emulator took the signal.
    auto log = read_file(f.home.data_dir() / "kestrova.log");
    // Signal 15 is SIGTERM. The killed run logs the signal and the graceful run logs exit status
    // 0, and both are INFO lines.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\[INFO\] « First » arrêté à la demande après \d+s \(signal: 15 \(SIGTERM\)\)\n)")))
        << log;
    EXPECT_TRUE(
        std::regex_search(log,
                          std::regex(R"(\[INFO\] « Second » arrêté à la demande après \d+s \(exit status: 0\)\n)")))
        << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

TEST(LaunchGame, RunsAreJudgedByTheirEndAndLength) {
    // The expected outcome is {failed, counted}, as the first and second fields of RunOutcome.
    struct Case {
        bool clean_exit;
        std::int64_t secs;
        commands::RunOutcome expected;
    } cases[] = {
        {false, 5, {true, false}},  {false, 29, {true, true}}, {false, 30, {false, true}},
        {false, 45, {false, true}}, {true, 0, {false, false}}, {true, 9, {false, false}},
        {true, 10, {false, true}},  {false, 9, {true, false}}, {false, 10, {true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands::judge_run(c.clean_exit, c.secs), c.expected) << c.clean_exit << " " << c.secs;
}

// A recorded play sends the game's counters as the database holds them; a play that could not be
// recorded (the database held by another writer past its busy wait) sends none.
TEST(LaunchGame, TheExitCarriesTheCountersOnlyOfARecordedPlay) {
    Fixture f;
    auto played = f.emulator("played", "sleep 10");
    // After 10 s it keeps waiting while the hold file exists, so the test chooses the moment it
    // ends.
    auto blocked = f.emulator("blocked", "sleep 10\nwhile [ -e \"$here/hold\" ]; do sleep 0.05; done");
    f.home.write(f.bin / "hold", "");
    auto recorded = f.add_game("Recorded", System::Snes);
    auto lost = f.add_game("Lost", System::Nes);
    // Preset counters, so one play of at least 10 s must give a count of 5 and a time of at least
    // 110.
    f.set(recorded, "play_count", std::int64_t{4});
    f.set(recorded, "play_time_secs", std::int64_t{100});
    f.settings([&](Settings& s) { s.engine_paths = {{"snes", played.string()}, {"nes", blocked.string()}}; });
    ASSERT_EQ(f.app.call("launch_game", {{"gameId", recorded}}).value(), nullptr);
    // Both games run at once, each under its own system's emulator.
    ASSERT_EQ(f.app.call("launch_game", {{"gameId", lost}}).value(), nullptr);

    auto exited = f.wait_exited(recorded);
    auto stored = f.game(recorded);
    EXPECT_EQ(stored.play_count, 5);
    EXPECT_GE(stored.play_time_secs, 110);
    // The event carries the counters exactly as stored, including last_played, which must now be
    // set.
    EXPECT_EQ(exited["recorded"], (Json{{"play_count", stored.play_count},
                                        {"play_time_secs", stored.play_time_secs},
                                        {"last_played", stored.last_played.value()}}));

    auto holder = commands::open_db().value();
    // BEGIN IMMEDIATE takes the database's write lock before the blocked emulator is allowed to
    // end.
    ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE"));
    // Removing hold lets the blocked emulator exit while the lock is held, so its play cannot be
    // written.
    fs::remove(f.bin / "hold");
    exited = f.wait_exited(lost);
    // The lock is released only after the exit event has been seen.
    ASSERT_TRUE(holder.execute("ROLLBACK"));
    // A clean exit after at least 10 s is not a failure, yet nothing is recorded: recorded is null
    // and the play count stays 0.
    EXPECT_EQ(exited["failed"], false);
    EXPECT_TRUE(exited["recorded"].is_null()) << exited.dump();
    EXPECT_EQ(f.game(lost).play_count, 0);
}

TEST(LaunchGame, AnEmulatorThatCannotStartLeavesNoSession) {
    Fixture f;
    auto exe = f.home.write(f.bin / "not-executable", "#!/bin/sh\n");
    // Read and write bits only, no execute bit. The spawn fails, and its system error text is
    // appended to the message.
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
    auto id = f.add_game("Game", System::Gba);
    f.settings([&](Settings& s) { s.engine_paths = {{"gba", exe.string()}}; });
    EXPECT_EQ(f.error_of("launch_game", {{"gameId", id}}), "Échec du lancement : Permission denied");
    EXPECT_EQ(f.running(), Json::array());
    // Not even game-started is emitted for a spawn that failed.
    EXPECT_TRUE(f.app.events().empty());
}

// Something else reaps the emulator first (here: children reaped by the kernel): the monitor's
// wait fails, and the game still leaves the running list with its end reported.
TEST(LaunchGame, AMonitorThatLosesItsChildStillEndsTheSession) {
    Fixture f;
    auto exe = f.emulator("lost", "", 0);
    auto id = f.add_game("Lost", System::Gb);
    f.settings([&](Settings& s) { s.engine_paths = {{"gb", exe.string()}}; });
    // Zero-initialised so no flags or mask are set. Both the ignore action and the previous action
    // are kept.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // Under POSIX, ignoring SIGCHLD makes the kernel reap children itself, so the monitor's wait
    // fails with ECHILD.
    sigaction(SIGCHLD, &ignore, &previous);
    ASSERT_EQ(f.app.call("launch_game", {{"gameId", id}}).value(), nullptr);
    auto exited = f.wait_exited(id);
    // The previous action is restored only once the end has been reported.
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(exited["failed"], true);
    EXPECT_EQ(f.running(), Json::array());
    // The end line carries "No child processes" where an exit status would otherwise stand.
    EXPECT_NE(read_file(f.home.data_dir() / "kestrova.log").find("s (No child processes) : "), std::string::npos);
}

TEST(LaunchEngine, StartsTheEmulatorAloneAndUntracked) {
    Fixture f;
    auto exe = f.emulator("alone", "");
    f.settings([&](Settings& s) { s.engine_paths = {{"psp", exe.string()}, {"n64", (f.bin / "none").string()}}; });
    struct Case {
        const char* system;
        const char* expected;
    } cases[] = {
        {"PSP", "Système inconnu"},
        {"ps2", "Émulateur non configuré"},
        {"n64", "Émulateur introuvable : vérifie son chemin"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.error_of("launch_engine", {{"system", c.system}}), c.expected);

    ASSERT_EQ(f.app.call("launch_engine", {{"system", "psp"}}).value(), nullptr);
    // An engine started this way is never put on the running list.
    EXPECT_EQ(f.running(), Json::array());
    f.wait_started("alone");
    // Only $0: no game path and no extra arguments.
    EXPECT_EQ(f.argv_of("alone"), std::vector<std::string>{exe.string()});
    // Reaped once it has ended: its process id no longer names even a zombie.
    pid_t pid = std::stoi(read_file(f.bin / "alone.pid"));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // Signal 0 only tests whether the process exists. ESRCH means no process is left, not even
        // a zombie, so something has waited for it.
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    // No logs directory at all and no events, unlike a game launch.
    EXPECT_FALSE(fs::exists(f.home.data_dir() / "logs")) << "no launch log";
    EXPECT_TRUE(f.app.events().empty());
}

TEST(GameResolution, IsStoredTrimmedOrCleared) {
    Fixture f;
    auto id = f.add_game("Game", System::GamecubeWii);
    struct Case {
        Json given;
        std::optional<std::string> stored;
    } cases[] = {{" 1440p\t", "1440p"}, {"", std::nullopt}, {"whatever", "whatever"}, {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        ASSERT_EQ(f.app.call("set_game_resolution", {{"gameId", id}, {"resolution", c.given}}).value(), nullptr);
        EXPECT_EQ(f.game(id).resolution, c.stored) << c.given;
    }
    // An unknown game id is answered with null, not with an error.
    EXPECT_EQ(f.app.call("set_game_resolution", {{"gameId", 999}, {"resolution", "720p"}}).value(), nullptr);
}

TEST(DisplayInfo, ReportsMonitorsWithTheirRefreshRates) {
    Fixture f;
    // Answers only --query. The current mode is the rate marked '*': 60.00 on HDMI-1, and on DP-2
    // 143.97 rather than the first listed 59.95. The stderr line and exit status 3 do not stop the
    // output from being parsed.
    auto fake = f.home.write(f.bin / "xrandr",
                             "#!/bin/sh\n"
                             "[ \"$1\" = --query ] || exit 1\n"
                             "echo 'Screen 0: minimum 8 x 8, current 4480 x 1440'\n"
                             "echo 'HDMI-1 connected primary 1920x1080+0+0'\n"
                             "echo '   1920x1080     60.00*+  59.94'\n"
                             "echo 'DP-2 connected 2560x1440+1920+0'\n"
                             "echo '   2560x1440     59.95 +  143.97*'\n"
                             "echo 'oops' >&2\n"
                             "exit 3\n");
    fs::permissions(fake, fs::perms::owner_all);
    std::string saved_path = std::getenv("PATH");
    // PATH holds only bin, so the fake is the xrandr that is found.
    setenv("PATH", f.bin.c_str(), 1);
    auto info = f.app.call("display_info").value();
    // A PATH with no xrandr gives no monitors and a null max_refresh_hz.
    setenv("PATH", (f.home.root() / "empty").c_str(), 1);
    auto without_xrandr = f.app.call("display_info").value();
    setenv("PATH", saved_path.c_str(), 1);

    // max_refresh_hz is the larger of the two current rates, 143.97.
    EXPECT_EQ(info, Json::parse(R"({"monitors":[
        {"name":"HDMI-1","width":1920,"height":1080,"scale_factor":1.0,"refresh_hz":60.0},
        {"name":"DP-2","width":2560,"height":1440,"scale_factor":1.0,"refresh_hz":143.97}],
        "max_refresh_hz":143.97})"));
    EXPECT_EQ(without_xrandr, Json::parse(R"({"monitors":[],"max_refresh_hz":null})"));
}

TEST(VitaPackages, InstallRunsVita3kThenMarksThePackage) {
    Fixture f;
    auto good = f.emulator("vita3k", "");
    auto failing = f.emulator("broken", "", 1);
    auto id = f.add_game("Vita Game", System::PsVita, "PCSE00123", ".vpk");
    // The marker file is named by the title id, which is why that id must be usable as a file
    // name.
    auto marker = f.home.data_dir() / "vita_installed" / "PCSE00123";

    // Before any engine path is set, the install is refused, and an unknown id is refused by both
    // commands.
    EXPECT_EQ(f.error_of("install_vita_package", {{"gameId", id}}), "Configure d'abord Vita3K dans sa page");
    EXPECT_EQ(f.error_of("install_vita_package", {{"gameId", 999}}), "Jeu introuvable");
    EXPECT_EQ(f.error_of("vita_installed", {{"gameId", 999}}), "Jeu introuvable");

    f.settings([&](Settings& s) { s.engine_paths = {{"psvita", failing.string()}}; });
    // The failing emulator's exit status 1 appears in the message, no marker is written, and the
    // launch is still refused.
    EXPECT_EQ(f.error_of("install_vita_package", {{"gameId", id}}),
              "Vita3K a échoué à installer le paquet (exit status: 1)");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(f.app.call("vita_installed", {{"gameId", id}}).value(), false);
    EXPECT_EQ(
        f.error_of("launch_game", {{"gameId", id}}),
        "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le paquet »");

    f.settings([&](Settings& s) { s.engine_paths = {{"psvita", good.string()}}; });
    ASSERT_EQ(f.app.call("install_vita_package", {{"gameId", id}}).value(), nullptr);
    // The install passes "-a" and the package path.
    EXPECT_EQ(f.argv_of("vita3k"), (std::vector<std::string>{good.string(), "-a", f.game(id).path}));
    // A successful install writes "1" into the marker.
    EXPECT_EQ(read_file(marker), "1");
    EXPECT_EQ(f.app.call("vita_installed", {{"gameId", id}}).value(), true);
    EXPECT_NE(read_file(f.home.data_dir() / "kestrova.log").find("[INFO] Installation du paquet Vita « Vita Game »"),
              std::string::npos);

    // Installed: the game starts by its title id.
    ASSERT_EQ(f.app.call("launch_game", {{"gameId", id}}).value(), nullptr);
    f.wait_exited(id);
    // An installed package starts with "-r" and the title id, not with the package path.
    EXPECT_EQ(f.argv_of("vita3k"), (std::vector<std::string>{good.string(), "-r", "PCSE00123"}));
    // The marker stays when the package file goes, but the file check refuses the launch.
    fs::remove(f.game(id).path);
    EXPECT_EQ(f.app.call("vita_installed", {{"gameId", id}}).value(), true);
    EXPECT_EQ(f.error_of("launch_game", {{"gameId", id}}),
              "Fichier introuvable : " + f.game(id).path + " — a-t-il été déplacé ou supprimé ?");
}

TEST(VitaPackages, RefuseATitleIdThatCannotNameAMarker) {
    Fixture f;
    auto exe = f.emulator("vita3k", "");
    f.settings([&](Settings& s) { s.engine_paths = {{"psvita", exe.string()}}; });
    // Cases: no id, an empty id, an id with '.', one with '/' and "..", and one with a space.
    for (std::optional<std::string> bad : {std::optional<std::string>{}, {""}, {"PCSE.001"}, {"../x"}, {"PC SE"}}) {
        // value_or gives each case a distinct title, so each game gets its own file path.
        auto id = f.add_game("Bad " + bad.value_or("none"), System::PsVita, bad, ".vpk");
        EXPECT_EQ(f.error_of("install_vita_package", {{"gameId", id}}),
                  "Identifiant du paquet illisible : rescanne la bibliothèque");
        EXPECT_EQ(f.app.call("vita_installed", {{"gameId", id}}).value(), false);
    }
    // No install ran for any bad id.
    EXPECT_FALSE(fs::exists(f.bin / "vita3k.argv"));
}

}  // namespace
