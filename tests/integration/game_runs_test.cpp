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

    StandIn(const TempHome& home, const fs::path& where, const std::string& system) {
        program = home.write(where,
                             "#!/bin/sh\n"
                             "echo $$ >> \"$0.starts\"\n"
                             "trap 'echo term >> \"$0.terms\"' TERM\n"
                             "while :; do sleep 0.05; done\n");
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
    EXPECT_NE(forced.find(",\"recorded\":null,\"stop_asked\":true}"), std::string::npos) << forced;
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

}  // namespace
