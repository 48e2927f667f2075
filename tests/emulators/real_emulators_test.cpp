// Debian's real emulators, started, watched and stopped through launch_game and stop_game on a
// virtual display. Whether the game itself boots does not matter here; the program's hold on
// the emulator process does.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "app_data.h"
#include "game_files.h"
#include "library.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"

using engines::types::System;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the sheet lets a stop go unanswered before it offers to force the end.
constexpr auto SHEET_GRACE = 8s;

std::string big_endian(std::initializer_list<std::uint32_t> words) {
    std::string bytes;
    for (auto word : words)
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((word >> shift) & 0xFF);
    return bytes;
}

// A GameCube disc whose apploader hands over at once to a game that is one endless loop. The
// emulator then runs a game (and honours a stop), where a disc with no apploader keeps it
// starting forever.
void endless_gamecube_disc(const fs::path& path) {
    auto lis = [](std::uint32_t d, std::uint32_t imm) { return (15u << 26) | (d << 21) | imm; };
    auto ori = [](std::uint32_t a, std::uint32_t s, std::uint32_t imm) {
        return (24u << 26) | (s << 21) | (a << 16) | imm;
    };
    auto stw = [](std::uint32_t s, std::uint32_t a) { return (36u << 26) | (s << 21) | (a << 16); };
    constexpr std::uint32_t BLR = 0x4E800020, LI_R3_0 = 0x38600000, BRANCH_TO_SELF = 0x48000000;
    // Loaded at 0x81200000: the entry stores the init, main and close addresses; main reports
    // nothing to load; close answers the address of the loop.
    std::string code = big_endian({lis(6, 0x8120), ori(7, 6, 0x20), stw(7, 3), ori(7, 6, 0x24), stw(7, 4),
                                   ori(7, 6, 0x2C), stw(7, 5), BLR,       // entry
                                   BLR,                                   // 0x20 init
                                   LI_R3_0, BLR,                          // 0x24 main
                                   lis(3, 0x8120), ori(3, 3, 0x38), BLR,  // 0x2C close
                                   BRANCH_TO_SELF});                      // 0x38 the game
    std::string apploader = "2024/01/01";
    apploader.resize(16, '\0');
    apploader += big_endian({0x81200000, static_cast<std::uint32_t>(code.size()), 0, 0}) + code;
    fixtures::sparse_file(path, 1 << 20, {fixtures::gamecube_header("GKTE01"), {0x2440, apploader}});
}

struct Fixture {
    TempHome home;
    TestApp app;

    std::int64_t add_game(const fs::path& path, System system) {
        auto db = commands::open_db().value();
        EXPECT_TRUE(library::insert_game_full(db, path.string(), system, path.stem().string(), std::nullopt,
                                              std::nullopt, std::nullopt));
        return static_cast<std::int64_t>(library::list_games(db).value().size());
    }
    bool has_event(const std::string& name, std::int64_t id) {
        for (const auto& [event, payload] : app.events())
            if (event == name && payload["game_id"] == id) return true;
        return false;
    }
    bool wait_event(const std::string& name, std::int64_t id, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (has_event(name, id)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Launches, lets the emulator come up, stops it (and forces the end of an emulator that
    // ignores the stop once the sheet would offer it), and checks that it is gone.
    void play_and_stop(std::int64_t id) {
        auto launched = app.call("launch_game", {{"gameId", id}});
        ASSERT_TRUE(launched) << launched.error();
        ASSERT_TRUE(has_event("game-started", id));
        auto pid = app.sessions().pid_of(id);
        ASSERT_TRUE(pid);
        std::this_thread::sleep_for(4s);
        ASSERT_FALSE(has_event("game-exited", id))
            << read_file(home.data_dir() / ("logs/launch-" + std::to_string(id) + ".log"));
        EXPECT_EQ(app.call("running_games").value(), Json::array({id}));

        auto stopped = app.call("stop_game", {{"gameId", id}});
        ASSERT_TRUE(stopped) << stopped.error();
        if (!wait_event("game-exited", id, SHEET_GRACE)) {
            auto forced = app.call("stop_game", {{"gameId", id}, {"force", true}});
            EXPECT_TRUE(forced || has_event("game-exited", id)) << forced.error();
        }
        EXPECT_TRUE(wait_event("game-exited", id, 10s));
        EXPECT_EQ(app.call("running_games").value(), Json::array());
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = ::kill(static_cast<pid_t>(*pid), 0) != 0;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << "the emulator is ended and reaped";
    }
};

TEST(RealEmulators, DolphinStartsAndStops) {
    Fixture f;
    auto disc = f.home.root() / "games" / "Endless.iso";
    endless_gamecube_disc(disc);
    auto id = f.add_game(disc, System::GamecubeWii);
    ASSERT_TRUE(settings::update_settings([](Settings& s) {
        s.dolphin_path = "/usr/games/dolphin-emu";
        // Without these, a first start asks about statistics and a stop asks to be confirmed.
        s.dolphin_args = "-C Dolphin.Interface.ConfirmStop=False -C Dolphin.Analytics.PermissionAsked=True";
    }));
    f.play_and_stop(id);
}

// Dolphin asks its own question on a stop ("Do you want to stop the current emulation?"): nobody
// answers it here, and the emulator is left to wait for its user until the user forces the end.
// Dolphin ends at once at a second SIGTERM, which it announces on the first: a stop asked again
// while it asks sends nothing, and the question stays.
TEST(RealEmulators, DolphinAskingToConfirmIsNotKilledUntilTheUserForcesIt) {
    Fixture f;
    auto disc = f.home.root() / "games" / "Endless.iso";
    endless_gamecube_disc(disc);
    auto id = f.add_game(disc, System::GamecubeWii);
    ASSERT_TRUE(settings::update_settings([](Settings& s) {
        s.dolphin_path = "/usr/games/dolphin-emu";
        s.dolphin_args = "-C Dolphin.Interface.ConfirmStop=True -C Dolphin.Analytics.PermissionAsked=True";
    }));
    ASSERT_TRUE(f.app.call("launch_game", {{"gameId", id}}));
    auto pid = f.app.sessions().pid_of(id);
    ASSERT_TRUE(pid);
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(f.app.call("stop_game", {{"gameId", id}}));
    EXPECT_FALSE(f.wait_event("game-exited", id, SHEET_GRACE + 2s)) << "still asking, not killed";
    EXPECT_EQ(f.app.call("running_games").value(), Json::array({id}));
    ASSERT_TRUE(f.app.call("stop_game", {{"gameId", id}}));
    EXPECT_FALSE(f.wait_event("game-exited", id, 3s)) << "asked again, still asking";

    ASSERT_TRUE(f.app.call("stop_game", {{"gameId", id}, {"force", true}}));
    EXPECT_TRUE(f.wait_event("game-exited", id, 10s));
    EXPECT_NE(read_file(f.home.data_dir() / "kestrova.log").find("[WARN] « Endless » arrêté de force (SIGKILL)"),
              std::string::npos);
}

TEST(RealEmulators, MgbaStartsAndStops) {
    Fixture f;
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // no sound card here: SDL would stall on the audio device
    // An ARM branch to itself, in a file of a cartridge's smallest size.
    auto rom = f.home.root() / "games" / "Loop.gba";
    fixtures::sparse_file(rom, 0x8000, {{0, "\xFE\xFF\xFF\xEA"}});
    auto id = f.add_game(rom, System::Gba);
    ASSERT_TRUE(settings::update_settings([](Settings& s) { s.engine_paths = {{"gba", "/usr/games/mgba"}}; }));
    f.play_and_stop(id);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(RealEmulators, DisplayInfoReadsTheRealXrandr) {
    Fixture f;
    auto info = f.app.call("display_info");
    ASSERT_TRUE(info) << info.error();
    ASSERT_EQ((*info)["monitors"].size(), 1u) << info->dump();
    EXPECT_EQ((*info)["monitors"][0]["width"], 1600);
    EXPECT_EQ((*info)["monitors"][0]["height"], 1000);
    EXPECT_TRUE((*info)["monitors"][0]["refresh_hz"].is_number()) << info->dump();
}

}  // namespace
