// A game's whole life through the terminal harness, in one process and under a French locale
// (as a French desktop gives it): launch, the running list, a refused second launch, stop, and
// the end with its play time.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>

#include "app_data.h"
#include "library.h"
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

TEST(LaunchThroughKestrovaCmd, LaunchRunningStopAndPlayTime) {
    TempHome home;
    auto emulator = home.write("bin/dolphin-emu",
                               "#!/bin/sh\n"
                               "trap 'kill $child; echo stopping; exit 0' TERM\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/argv\"\n"
                               "env > \"$(dirname \"$0\")/env\"\n"
                               "echo started\n"
                               "sleep 60 &\n"
                               "child=$!\n"
                               "wait $child\n");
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
    std::string command = "LC_ALL=fr_FR.UTF-8 " + std::string(KESTROVA_CMD) + " --script '" + script.string() + "' >'" + out.string() + "' 2>&1";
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
    EXPECT_EQ(lines[5].rfind("event game-exited {\"detail\":\"\",\"failed\":false,\"game_id\":1,\"secs\":", 0), 0u);
    std::int64_t secs = exited["secs"];
    EXPECT_GE(secs, 10);
    EXPECT_LE(secs, 13);
    EXPECT_EQ(lines[6], "ok []");
    EXPECT_EQ(lines[7], "error \"Ce jeu n'est pas en cours d'exécution\"");

    EXPECT_EQ(read_file(home.root() / "bin/argv"), "-b\n-C\nDolphin.Core.EmulationSpeed=1.5\n-e\n" + game.string() + "\n");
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

}  // namespace
