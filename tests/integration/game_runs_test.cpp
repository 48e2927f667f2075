// One run per game, whoever started it: a game launched by a kestrova-cmd that has since ended is
// known to every later process — it is not launched again, a restore is refused while it runs, and it is
// listed, stopped once and forced from there; no game starts while a restore writes; and a launch
// needs no free space to be seen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_process.h"
#include "commands/engine_settings.h"
#include "commands/play_record.h"
#include "library.h"
#include "process_state.h"
#include "runs.h"
#include "settings.h"
#include "temp_home.h"

namespace {

namespace fs = std::filesystem;

// A kestrova-cmd started now and read to its end later, so that several can run at once.
class Cmd : public CommandProcess {
public:
    explicit Cmd(const std::string& arguments, const std::string& environment = "")
        : CommandProcess(environment + " " + KESTROVA_CMD + " " + arguments) {}
};

std::string run(const std::string& arguments, const std::string& environment = "") {
    return Cmd(arguments, environment).finish();
}

// Lines of a file, one element each.
std::vector<std::string> lines_in(const fs::path& path) {
    std::vector<std::string> lines;
    std::string text = read_file(path), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// An emulator stand-in that notes each start and each SIGTERM beside itself, and runs on whatever
// it is asked, as an emulator whose user answered "No" does; the one game of its system, "Quest".
struct StandIn {
    fs::path program;

    // The stand-in's own loop, run after it has noted its start.
    static constexpr const char* RUNS_ON = "trap 'echo term >> \"$0.terms\"' TERM\nwhile :; do sleep 0.05; done\n";

    StandIn(const TempHome& home, const fs::path& where, const std::string& system, const std::string& body = RUNS_ON) {
        program = home.write(where, "#!/bin/sh\necho $$ >> \"$0.starts\"\n" + body);
        fs::permissions(program, fs::perms::owner_all);
        auto rom = home.write("games/Quest.nds", "rom");
        home.write("games/Quest.sav", "SAVE-v1");
        auto db = commands::open_db().value();
        EXPECT_TRUE(library::insert_game_full(db, rom.string(), *engines::types::System::from_id(system), "Quest",
                                              std::nullopt, std::nullopt, std::nullopt));
        EXPECT_TRUE(settings::update_settings([&](Settings& s) { commands::set_engine_path(s, system, program); }));
    }
    ~StandIn() {
        for (const auto& pid : starts()) ::kill(-std::stoi(pid), SIGKILL);
    }
    std::vector<std::string> starts() const { return lines_in(program.string() + ".starts"); }
    std::vector<std::string> terms() const { return lines_in(program.string() + ".terms"); }
    void wait_for_start() const {
        for (int i = 0; i < 500 && starts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

const std::string LAUNCH = "launch_game '{\"gameId\":1}'";
const std::string STARTED = "event game-started {\"game_id\":1}\nnull\n";
// Refused, the launch still tells the page that the game runs, started elsewhere.
const std::string REFUSED = "failed: event game-started {\"game_id\":1}\n« Quest » est déjà en cours d'exécution\n";

TEST(OneRunPerGame, AGameLaunchedByAProcessThatHasEndedIsKnownToEveryLaterOne) {
    TempHome home;
    StandIn emulator(home, "bin/melonDS", "ds");
    const fs::path save = home.root() / "games/Quest.sav";
    ASSERT_EQ(run("create_backup"), "1\n");
    std::string backup;
    for (const auto& entry : fs::directory_iterator(home.data_dir() / "backups")) backup = entry.path().filename();
    home.write("games/Quest.sav", "SAVE-v2-newer");

    ASSERT_EQ(run(LAUNCH), STARTED);
    emulator.wait_for_start();
    EXPECT_EQ(run(LAUNCH), REFUSED);
    EXPECT_EQ(run("running_games"), "[1]\n");
    EXPECT_EQ(run("restore_backup '{\"name\":\"" + backup + "\"}'"),
              "failed: Ferme d'abord « Quest » : une sauvegarde ne peut pas être restaurée pendant qu'un jeu "
              "tourne.\n");
    EXPECT_EQ(read_file(save), "SAVE-v2-newer") << "refused before anything is written";

    // Asked from two more processes, the stop is sent once; it stays pending for every process.
    EXPECT_EQ(run("stop_game '{\"gameId\":1}'"), "null\n");
    EXPECT_EQ(run("stop_game '{\"gameId\":1}'"), "null\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(emulator.terms(), std::vector<std::string>{"term"});
    auto pending = Json::parse(run("pending_stops"), nullptr, false);
    ASSERT_TRUE(pending.is_array() && pending.size() == 1u) << pending;
    EXPECT_EQ(pending[0]["game_id"], 1);
    EXPECT_GE(pending[0]["asked_ms_ago"].get<std::int64_t>(), 250);

    // A process that shows the run (a window started again) learns of its end as of its own.
    std::string forced =
        run("--linger 3 --script -", "printf 'running_games\\nstop_game {\"gameId\":1,\"force\":true}\\n' |");
    EXPECT_NE(forced.find("ok [1]\nok null\n"), std::string::npos) << forced;
    EXPECT_NE(forced.find(
                  "event game-exited {\"detail\":\"\",\"failed\":false,\"forced\":true,\"game_id\":1,\"secs\":"),
              std::string::npos)
        << forced;
    // Its play is recorded once it lasted long enough, which a loaded machine can make it.
    const auto exited_at = forced.find("event game-exited ");
    ASSERT_NE(exited_at, std::string::npos) << forced;
    const std::string exited_line = forced.substr(exited_at, forced.find('\n', exited_at) - exited_at);
    auto exited = Json::parse(exited_line.substr(std::string("event game-exited ").size()), nullptr, false);
    ASSERT_TRUE(exited.is_object()) << forced;
    EXPECT_EQ(exited["stop_asked"], true);
    if (exited["secs"].get<std::int64_t>() <= commands::MIN_PLAY_SECS) {
        EXPECT_TRUE(exited["recorded"].is_null()) << forced;
    } else {
        EXPECT_EQ(exited["recorded"]["play_count"], 1) << forced;
    }
    EXPECT_TRUE(has_ended(std::stoi(emulator.starts().at(0))));
    EXPECT_EQ(emulator.starts().size(), 1u) << "launched once";

    EXPECT_EQ(run("running_games"), "[]\n");
    EXPECT_EQ(run("restore_backup '{\"name\":\"" + backup + "\"}'"), "1\n");
    EXPECT_EQ(read_file(save), "SAVE-v1");
}

// Launches of one game asked at once from several processes start it once.
TEST(OneRunPerGame, LaunchesAskedAtOnceFromSeveralProcessesStartOneEmulator) {
    TempHome home;
    StandIn emulator(home, "bin/melonDS", "ds");
    std::vector<std::string> answers;
    {
        Cmd first(LAUNCH), second(LAUNCH), third(LAUNCH);
        answers = {first.finish(), second.finish(), third.finish()};
    }
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{STARTED, REFUSED, REFUSED}));
    emulator.wait_for_start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(emulator.starts().size(), 1u);
}

// A game launched while a restore writes the saves would read them half restored and write its
// own over them at its end: the launch is refused until the restore has ended.
TEST(OneRunPerGame, ALaunchWaitsForTheEndOfARestoreInAnyProcess) {
    TempHome home;
    StandIn emulator(home, "bin/melonDS", "ds");
    {
        auto restoring = runs::take_restore_turn();
        ASSERT_TRUE(restoring) << restoring.error();
        EXPECT_EQ(run(LAUNCH),
                  "failed: Une sauvegarde est en cours de restauration : réessaie quand elle sera terminée.\n");
        EXPECT_TRUE(emulator.starts().empty());
    }
    EXPECT_EQ(run(LAUNCH), STARTED);
    emulator.wait_for_start();  // so that the stand-in is ended with the test
}

// The note of a run takes no free space: a game whose emulator lies in its install folder starts
// with the data folder's disk full, and is seen by the next process.
TEST(OneRunPerGame, AGameStartsAndIsSeenWithTheDiskFull) {
    TempHome home;
    StandIn emulator(home, home.data_dir() / "engines/gba/mgba-qt", "gba");
    const std::string full = "LD_PRELOAD=" KESTROVA_FULL_DISK " KESTROVA_TEST_FREE_BYTES=0";
    EXPECT_EQ(run(LAUNCH, full), STARTED);
    EXPECT_EQ(run("running_games", full), "[1]\n");
    // The stand-in could not note its start on the full disk: the force ends it.
    EXPECT_EQ(run("stop_game '{\"gameId\":1,\"force\":true}'"), "null\n");
}

// The backup of the one save, "SAVE-v1", taken now; its name.
std::string backup_of_the_save(const TempHome& home) {
    EXPECT_EQ(run("create_backup"), "1\n");
    std::string backup;
    for (const auto& entry : fs::directory_iterator(home.data_dir() / "backups")) backup = entry.path().filename();
    return "restore_backup '{\"name\":\"" + backup + "\"}'";
}

const std::string RESTORE_REFUSED =
    "failed: Ferme d'abord « Quest » : une sauvegarde ne peut pas être restaurée pendant qu'un jeu tourne.\n";

// Waits, ten seconds at most, until no process of the program sees the game running.
void wait_for_the_end() {
    for (int i = 0; i < 100 && run("running_games") != "[]\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A run is its emulator's whole process group, for every process: a wrapper that does not `exec`,
// ended by a stop while the emulator it started still writes its save, and an emulator that forks
// into the background and exits both go on until the last of their group has ended. Until then
// nothing launches the game again or restores its save, which the emulator then writes at exit.
TEST(OneRunPerGame, ARunGoesOnWhileAnyProcessOfItsGroupLives) {
    TempHome home;
    const fs::path save = home.root() / "games/Quest.sav";
    // The emulator itself which, asked to stop, writes its save once the test lets it end (a file
    // "<emulator>.release" appears): the checks below run while it is still ending, however slow
    // the machine.
    const std::string emulator_itself =
        "#!/bin/sh\ntrap \"while [ ! -e \\\"\\$0.release\\\" ]; do sleep 0.05; done; "
        "echo exit-save > '" +
        save.string() + "'; exit 0\" TERM\nwhile :; do sleep 0.05; done\n";
    struct Case {
        const char* what;
        std::string body;
        bool stopped_first;  // the stop ends the wrapper at once
    } cases[] = {
        {"a wrapper that does not exec", "\"$0.emu\"\n", true},
        {"an emulator that forks into the background", "\"$0.emu\" &\nexit 0\n", false},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(home.data_dir(), ec);
        fs::remove_all(home.root() / "bin", ec);
        StandIn emulator(home, "bin/melonDS", "ds", c.body);
        fs::permissions(home.write("bin/melonDS.emu", emulator_itself), fs::perms::owner_all);
        const std::string restore = backup_of_the_save(home);
        ASSERT_EQ(run(LAUNCH), STARTED) << c.what;
        emulator.wait_for_start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.stopped_first) {
            EXPECT_EQ(run("stop_game '{\"gameId\":1}'"), "null\n") << c.what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        EXPECT_EQ(run("running_games"), "[1]\n") << c.what;
        EXPECT_EQ(run(LAUNCH), REFUSED) << c.what;
        EXPECT_EQ(run(restore), RESTORE_REFUSED) << c.what;
        if (!c.stopped_first) {
            EXPECT_EQ(run("stop_game '{\"gameId\":1}'"), "null\n") << c.what;
        }
        home.write("bin/melonDS.emu.release", "");
        wait_for_the_end();
        EXPECT_EQ(read_file(save), "exit-save\n") << c.what;
        EXPECT_EQ(run(restore), "1\n") << c.what;
        EXPECT_EQ(read_file(save), "SAVE-v1") << c.what;
        EXPECT_EQ(emulator.starts().size(), 1u) << c.what;
    }
}

// A window (here kestrova-cmd --watch, which starts what the window's start-up starts) learns of a
// game another process starts, and of its end; the play of a run whose launcher has gone is
// recorded by a process that sees it end, once, however many do, its length counted from the
// emulator's start.
TEST(OneRunPerGame, AGameStartedElsewhereIsFollowedAndItsPlayRecordedOnce) {
    TempHome home;
    StandIn emulator(home, "bin/melonDS", "ds", "sleep 11\n");
    Cmd open_before("--watch 16 -");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(run(LAUNCH), STARTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Cmd open_after("--watch 15 -");
    const std::string before = open_before.finish(), after = open_after.finish();

    EXPECT_NE(before.find("event game-started {\"game_id\":1}\n"), std::string::npos) << before;
    EXPECT_EQ(after.find("game-started"), std::string::npos) << "it ran already: the page asks for it\n" << after;
    for (const auto& seen : {before, after}) {
        EXPECT_NE(seen.find("event game-exited {\"detail\":\"\",\"failed\":false,\"forced\":false,\"game_id\":1,"),
                  std::string::npos)
            << seen;
        EXPECT_NE(seen.find("\"recorded\":{\"play_count\":1,"), std::string::npos) << seen;
    }
    auto db = commands::open_db().value();
    auto game = library::get_game(db, 1).value().value();
    EXPECT_EQ(game.play_count, 1);
    EXPECT_GE(game.play_time_secs, 11);
    EXPECT_LE(game.play_time_secs, 14);
}

// A run whose note for the other processes cannot be made (a file where the notes' folder should
// be, as a read-only or full data folder would refuse it) still counts in the process that
// launched it: its restore is refused while it runs, it is listed, stopped once and forced.
TEST(OneRunPerGame, ARunWithoutANoteStillCountsInTheProcessThatLaunchedIt) {
    TempHome home;
    StandIn emulator(home, "bin/melonDS", "ds");
    const std::string restore = backup_of_the_save(home);
    home.write("games/Quest.sav", "SAVE-v2-newer");
    home.write(home.data_dir() / "runs", "");
    std::string restore_line = restore;
    std::erase(restore_line, '\'');  // a script's line takes its arguments as they are
    const auto script = home.write("script", "launch_game {\"gameId\":1}\nsleep 1\n" + restore_line +
                                                 "\nrunning_games\nstop_game {\"gameId\":1}\n"
                                                 "stop_game {\"gameId\":1}\npending_stops\nsleep 1\n"
                                                 "stop_game {\"gameId\":1,\"force\":true}\nsleep 1\nrunning_games\n");
    const std::string said = run("--script '" + script.string() + "'");
    EXPECT_NE(said.find("error \"Ferme d'abord « Quest » : une sauvegarde ne peut pas être restaurée pendant qu'un jeu "
                        "tourne.\""),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("ok [1]"), std::string::npos) << said;
    EXPECT_NE(said.find("ok [{\"game_id\":1"), std::string::npos) << "the stop is pending: " << said;
    EXPECT_NE(said.find("ok []"), std::string::npos) << "the force ended it: " << said;
    EXPECT_EQ(read_file(home.root() / "games/Quest.sav"), "SAVE-v2-newer");
    EXPECT_EQ(emulator.terms().size(), 1u) << "one stop sent, however often it was asked";
}

// An emulator opened alone counts for restores as a game's run does: it is not opened while a
// restore writes, and a restore is refused while it runs, naming it. A stored emulator that is
// there but cannot run is told so with the system's reason.
TEST(OneRunPerGame, AnEmulatorOpenedAloneCountsForRestores) {
    TempHome home;
    StandIn emulator(home, "bin/melonDS", "ds");
    const std::string restore = backup_of_the_save(home);
    const std::string OPEN = "launch_engine '{\"system\":\"ds\"}'";
    {
        auto restoring = runs::take_restore_turn();
        ASSERT_TRUE(restoring) << restoring.error();
        EXPECT_EQ(run(OPEN),
                  "failed: Une sauvegarde est en cours de restauration : réessaie quand elle sera terminée.\n");
    }
    EXPECT_TRUE(emulator.starts().empty());
    ASSERT_EQ(run(OPEN), "null\n");
    emulator.wait_for_start();
    EXPECT_EQ(run(restore),
              "failed: Ferme d'abord « melonDS » : une sauvegarde ne peut pas être restaurée pendant qu'un jeu "
              "tourne.\n");
    ::kill(-std::stoi(emulator.starts().at(0)), SIGKILL);
    for (int i = 0; i < 100 && !runs::emulator_runs().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(run(restore), "1\n");

    fs::permissions(emulator.program, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run(OPEN), "failed: Échec du lancement : Permission denied\n");
}

}  // namespace
