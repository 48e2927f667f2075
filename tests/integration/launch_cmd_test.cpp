// A game's whole life through the terminal harness, in one process and under a French locale
// (as a French desktop gives it): launch, the running list, a refused second launch, stop, and
// the end with its play time; and stops of emulators that take their time, ignore SIGTERM or
// run behind a wrapper script.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "app_data.h"
#include "library.h"
#include "process_state.h"
#include "scoped_locale.h"
#include "settings.h"
#include "temp_home.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An emulator stand-in: a shell script, with one game of its system in the library.
struct StandIn {
    const char* name;
    engines::types::System system;
    std::string script;
};

// Writes each stand-in below bin/ with a game of its own, and answers the engine paths that run them.
template <std::size_t N>
std::map<std::string, std::string> add_stand_ins(TempHome& home, const StandIn (&stubs)[N]) {
    std::map<std::string, std::string> engine_paths;
    for (const auto& stub : stubs) {
        auto emulator = home.write(std::string("bin/") + stub.name, "#!/bin/sh\n" + stub.script);
        std::filesystem::permissions(emulator, std::filesystem::perms::owner_all);
        engine_paths[std::string(stub.system.id())] = emulator.string();
        auto game = home.write(std::string("games/") + stub.name + ".rom", "rom");
        auto db = commands::open_db().value();
        EXPECT_TRUE(library::insert_game_full(db, game.string(), stub.system, stub.name, std::nullopt, std::nullopt,
                                              std::nullopt));
    }
    return engine_paths;
}

// What a kestrova-cmd script answered, in order, and the exit event of each game.
struct ScriptOutcome {
    std::vector<std::string> answers;
    std::map<std::int64_t, Json> exits;
};

void run_script(const std::filesystem::path& script, const std::filesystem::path& out, ScriptOutcome& outcome) {
    std::string command =
        std::string(KESTROVA_CMD) + " --linger 0.5 --script '" + script.string() + "' >'" + out.string() + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(out);
    for (const auto& line : lines_of(read_file(out))) {
        if (line.starts_with("event game-exited ")) {
            auto payload = Json::parse(line.substr(line.find('{')));
            outcome.exits[payload["game_id"]] = payload;
        } else if (!line.starts_with("event ")) {
            outcome.answers.push_back(line);
        }
    }
}

TEST(LaunchThroughKestrovaCmd, LaunchRunningStopAndPlayTime) {
    TempHome home;
    auto emulator = home.write("bin/dolphin-emu",
                               "#!/bin/sh\n"
                               "trap 'echo stopping; exit 0' TERM\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/argv\"\n"
                               "env > \"$(dirname \"$0\")/env\"\n"
                               "echo started\n"
                               "sleep 60 &\n"
                               "child=$!\n"
                               // the stop ends the child too: the shell's word on it is not the emulator's
                               "wait $child 2>/dev/null\n");
    std::filesystem::permissions(emulator, std::filesystem::perms::owner_all);
    auto game = home.write("games/Some Game.iso", "disc");
    {
        auto db = commands::open_db().value();
        ASSERT_TRUE(library::insert_game_full(db, game.string(), engines::types::System::GamecubeWii, "Some Game",
                                              std::nullopt, std::nullopt, std::nullopt));
    }
    ASSERT_TRUE(settings::update_settings([&](Settings& s) {
        s.dolphin_path = emulator.string();
        s.speed_limit_percent = 150;
        s.disable_sdl_tweaks = true;
        s.sdl_mappings_file = "/pads.txt";
    }));

    ScopedLocale french(home.root() / "locales", "fr_FR");  // built for the child, through LOCPATH
    ASSERT_TRUE(french.active()) << "cannot build fr_FR (package locales)";
    auto out = home.root() / "out.txt";
    auto script = home.write("script.txt",
                             "launch_game {\"gameId\":1}\n"
                             "sleep 0.5\n"
                             "running_games\n"
                             "launch_game {\"gameId\":1}\n"
                             "sleep 10\n"
                             "stop_game {\"gameId\":1}\n"
                             "sleep 1.5\n"
                             "running_games\n"
                             "stop_game {\"gameId\":1}\n");
    std::string command = "LC_ALL=fr_FR.UTF-8 " + std::string(KESTROVA_CMD) + " --script '" + script.string() + "' >'" +
                          out.string() + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(out);

    auto lines = lines_of(read_file(out));
    ASSERT_EQ(lines.size(), 8u) << read_file(out);
    EXPECT_EQ(lines[0], "event game-started {\"game_id\":1}");
    EXPECT_EQ(lines[1], "ok null");
    EXPECT_EQ(lines[2], "ok [1]");
    EXPECT_EQ(lines[3], "error \"« Some Game » est déjà en cours d'exécution\"");
    EXPECT_EQ(lines[4], "ok null");
    auto exited = Json::parse(lines[5].substr(lines[5].find('{')));
    EXPECT_EQ(lines[5].rfind(
                  "event game-exited {\"detail\":\"\",\"failed\":false,\"forced\":false,\"game_id\":1,\"secs\":", 0),
              0u);
    std::int64_t secs = exited["secs"];
    EXPECT_GE(secs, 10);
    EXPECT_LE(secs, 13);
    EXPECT_EQ(lines[6], "ok []");
    EXPECT_EQ(lines[7], "error \"Ce jeu n'est pas en cours d'exécution\"");

    EXPECT_EQ(read_file(home.root() / "bin/argv"),
              "-b\n-C\nDolphin.Core.EmulationSpeed=1.5\n-e\n" + game.string() + "\n");
    auto env = lines_of(read_file(home.root() / "bin/env"));
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& e) { return e.starts_with("SDL_"); }), 1);
    EXPECT_NE(std::find(env.begin(), env.end(), "SDL_GAMECONTROLLERCONFIG_FILE=/pads.txt"), env.end());
    EXPECT_EQ(read_file(home.data_dir() / "logs/launch-1.log"), "started\nstopping\n");

    auto db = commands::open_db().value();
    auto statement = db.prepare("SELECT secs FROM play_sessions WHERE game_id = 1").value();
    ASSERT_TRUE(statement.step().value());
    EXPECT_EQ(statement.row().i64(0).value(), secs);
    EXPECT_FALSE(statement.step().value()) << "one session";
    auto played = library::get_game(db, 1).value().value();
    EXPECT_EQ(played.play_time_secs, secs);
    EXPECT_EQ(played.play_count, 1);
}

// A stop asks and waits as long as the emulator needs, however often and however late it is
// asked again; only a force ends it, and the stop reaches what a wrapper script started.
// - Stubborn ignores SIGTERM: stops, one long after the other, leave it running; the force kills it.
// - Slow takes 12 s to write its saves after SIGTERM, and is asked three times: it ends on its own.
// - Wrapper runs its emulator without `exec`: both end at the first stop.
// - Wrapped runs, without `exec`, an emulator that ignores SIGTERM: the stop ends the script at
//   once, and the game runs on until the force ends its emulator.
TEST(LaunchThroughKestrovaCmd, AStopWaitsForTheEmulatorAndOnlyTheUserForcesIt) {
    TempHome home;
    const StandIn stubs[] = {
        {"Stubborn", engines::types::System::Gba, "trap '' TERM INT\necho $$ > \"$0.pid\"\nexec sleep 60\n"},
        // While it saves it takes no more notice of a stop, as an emulator busy writing does.
        {"Slow", engines::types::System::Snes,
         "trap 'trap \"\" TERM; echo saving; sleep 12; echo saved; exit 0' TERM\necho $$ > \"$0.pid\"\nsleep 60 "
         "&\nwait 2>/dev/null\n"},
        {"Wrapper", engines::types::System::Nes, "echo $$ > \"$0.pid\"\n\"$0.emulator\"\necho after\n"},
        {"Wrapped", engines::types::System::Genesis, "echo $$ > \"$0.pid\"\n\"$0.emulator\"\necho after\n"},
    };
    auto engine_paths = add_stand_ins(home, stubs);
    auto wrapped = home.write("bin/Wrapper.emulator", "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    std::filesystem::permissions(wrapped, std::filesystem::perms::owner_all);
    auto stubborn_wrapped =
        home.write("bin/Wrapped.emulator", "#!/bin/sh\ntrap '' TERM INT\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    std::filesystem::permissions(stubborn_wrapped, std::filesystem::perms::owner_all);
    ASSERT_TRUE(settings::update_settings([&](Settings& s) { s.engine_paths = engine_paths; }));

    auto out = home.root() / "out.txt";
    // The second round of stops comes 10 s after the first, past the sheet's grace.
    auto script = home.write("script.txt",
                             "launch_game {\"gameId\":1}\n"
                             "launch_game {\"gameId\":2}\n"
                             "launch_game {\"gameId\":3}\n"
                             "launch_game {\"gameId\":4}\n"
                             "sleep 2\n"
                             "stop_game {\"gameId\":1}\n"
                             "stop_game {\"gameId\":2}\n"
                             "stop_game {\"gameId\":3}\n"
                             "stop_game {\"gameId\":4}\n"
                             "sleep 1\n"
                             "stop_game {\"gameId\":2}\n"
                             "sleep 9\n"
                             "running_games\n"
                             "stop_game {\"gameId\":1}\n"
                             "stop_game {\"gameId\":2}\n"
                             "stop_game {\"gameId\":4}\n"
                             "sleep 1\n"
                             "running_games\n"
                             "stop_game {\"gameId\":1,\"force\":true}\n"
                             "stop_game {\"gameId\":4,\"force\":true}\n"
                             "sleep 4\n"
                             "running_games\n"
                             "stop_game {\"gameId\":1,\"force\":true}\n");
    ScriptOutcome outcome;
    ASSERT_NO_FATAL_FAILURE(run_script(script, out, outcome));
    auto& [answers, exits] = outcome;
    ASSERT_EQ(answers.size(), 18u) << read_file(out);
    for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 15})
        EXPECT_EQ(answers[i], "ok null") << i << "\n" << read_file(out);
    // Neither one stop nor another one long after it ends the games whose emulator ignores it.
    for (std::size_t i : {9, 13}) {
        auto still_running = Json::parse(answers[i].substr(3));
        for (int id : {1, 4})
            EXPECT_NE(std::find(still_running.begin(), still_running.end(), Json(id)), still_running.end())
                << id << " in " << answers[i];
    }
    EXPECT_EQ(answers[16], "ok []");
    EXPECT_EQ(answers[17], "error \"Ce jeu n'est pas en cours d'exécution\"") << "a force needs a running game";

    ASSERT_EQ(exits.size(), 4u) << read_file(out);
    std::int64_t stubborn_secs = exits[1]["secs"];
    EXPECT_GE(stubborn_secs, 12) << "ended by the force only";
    EXPECT_GE(exits[4]["secs"].get<std::int64_t>(), 12) << "the wrapped emulator ended by the force only";
    for (auto [id, forced] : {std::pair{1, true}, {2, false}, {3, false}, {4, true}})
        EXPECT_EQ(exits[id]["forced"], forced) << id;
    EXPECT_EQ(exits[2]["failed"], false) << "Slow wrote its saves and ended on its own";
    EXPECT_GE(exits[2]["secs"].get<std::int64_t>(), 12);
    EXPECT_EQ(read_file(home.data_dir() / "logs/launch-2.log"), "saving\nsaved\n");
    EXPECT_EQ(read_file(home.data_dir() / "logs/launch-3.log"), "")
        << "the wrapper ended at once, its emulator with it";

    for (const auto* name : {"Stubborn", "Slow", "Wrapper", "Wrapper.emulator", "Wrapped", "Wrapped.emulator"}) {
        pid_t pid = std::stoi(read_file(home.root() / "bin" / (std::string(name) + ".pid")));
        EXPECT_TRUE(has_ended(pid)) << name << " still runs";
    }
    auto log = read_file(home.data_dir() / "kestrova.log");
    EXPECT_NE(log.find(
                  fmt::format("[WARN] « Stubborn » arrêté de force (SIGKILL) à la demande de l'utilisateur après {}s\n",
                              stubborn_secs)),
              std::string::npos)
        << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"(\[INFO\] « Slow » arrêté à la demande après \d+s \(exit status: 0\)\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\[INFO\] « Wrapper » arrêté à la demande après \d+s \(signal: 15 \(SIGTERM\)\)\n)")))
        << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// A stop is sent to a run once: many emulators take a second SIGTERM as "stop now", and a save
// handler run twice writes its save twice. Asked again while it is pending, a stop answers as
// the first did and sends nothing; the force still ends the run.
// - Declining counts each SIGTERM and runs on, as Dolphin does once its user answers "No".
// - Saving writes a 4 MB save on SIGTERM, asked again while it writes.
TEST(LaunchThroughKestrovaCmd, AStopIsSentOnceAndAskedAgainSendsNothing) {
    TempHome home;
    const StandIn stubs[] = {
        {"Declining", engines::types::System::Gba,
         "trap 'echo term >> \"$0.terms\"' TERM\necho $$ > \"$0.pid\"\nwhile :; do sleep 0.05; done\n"},
        {"Saving", engines::types::System::Snes,
         "trap 'head -c 4000000 /dev/zero >> \"$0.sav\"; sleep 1; exit 0' TERM\necho $$ > \"$0.pid\"\n"
         "while :; do sleep 0.05; done\n"},
    };
    auto engine_paths = add_stand_ins(home, stubs);
    ASSERT_TRUE(settings::update_settings([&](Settings& s) { s.engine_paths = engine_paths; }));

    auto out = home.root() / "out.txt";
    auto script = home.write("script.txt",
                             "launch_game {\"gameId\":1}\n"
                             "launch_game {\"gameId\":2}\n"
                             "pending_stops\n"
                             "sleep 1\n"
                             "stop_game {\"gameId\":1}\n"
                             "stop_game {\"gameId\":2}\n"
                             "sleep 0.3\n"
                             "stop_game {\"gameId\":1}\n"
                             "stop_game {\"gameId\":2}\n"
                             "sleep 1.5\n"
                             "stop_game {\"gameId\":1}\n"
                             "running_games\n"
                             "pending_stops\n"
                             "stop_game {\"gameId\":1,\"force\":true}\n"
                             "sleep 1\n"
                             "running_games\n"
                             "pending_stops\n");
    ScriptOutcome outcome;
    ASSERT_NO_FATAL_FAILURE(run_script(script, out, outcome));
    auto& [answers, exits] = outcome;
    ASSERT_EQ(answers.size(), 13u) << read_file(out);
    EXPECT_EQ(read_file(home.root() / "bin/Declining.terms"), "term\n") << "one signal for three stops";
    EXPECT_EQ(std::filesystem::file_size(home.root() / "bin/Saving.sav"), 4'000'000u) << "the save written once";
    for (std::size_t i : {0, 1, 3, 4, 5, 6, 7, 10}) EXPECT_EQ(answers[i], "ok null") << i << "\n" << read_file(out);
    EXPECT_EQ(answers[2], "ok []") << "no stop asked yet";
    EXPECT_EQ(answers[8], "ok [1]");
    // The stop pending since the first ask, about 1.8 s before.
    auto pending = Json::parse(answers[9].substr(3), nullptr, false);
    ASSERT_TRUE(pending.is_array() && pending.size() == 1u) << answers[9];
    EXPECT_EQ(pending[0]["game_id"], 1);
    EXPECT_GE(pending[0]["asked_ms_ago"].get<std::int64_t>(), 1700) << answers[9];
    EXPECT_LT(pending[0]["asked_ms_ago"].get<std::int64_t>(), 10000) << answers[9];
    EXPECT_EQ(answers[11], "ok []");
    EXPECT_EQ(answers[12], "ok []");

    ASSERT_EQ(exits.size(), 2u) << read_file(out);
    EXPECT_EQ(exits[1]["forced"], true);
    EXPECT_EQ(exits[2]["forced"], false);
    EXPECT_EQ(exits[2]["failed"], false);
    for (int id : {1, 2}) EXPECT_EQ(exits[id]["stop_asked"], true) << id;
    for (const auto* name : {"Declining", "Saving"}) {
        pid_t pid = std::stoi(read_file(home.root() / "bin" / (std::string(name) + ".pid")));
        EXPECT_TRUE(has_ended(pid)) << name << " still runs";
    }
}

}  // namespace
