#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "game_files.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"
#include "util/process.h"
#include "watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void touch(const fs::path& path) { fixtures::write_file(path, "x"); }

std::size_t changes(const TestApp& app) {
    std::size_t n = 0;
    for (const auto& [name, payload] : app.events()) {
        EXPECT_EQ(name, "library-changed");
        EXPECT_TRUE(payload.is_null());
        ++n;
    }
    return n;
}

// One watched folder with its own handle, so several scenarios share one quiet period.
struct Scenario {
    fs::path folder;
    TestApp app;
    explicit Scenario(const fs::path& f) : folder(f) {
        fs::create_directories(folder);
        commands::apply_watcher(app, app.watcher_state(), {folder.string()}, false);
        EXPECT_NE(app.watcher_state().running, nullptr);
    }
};

TEST(Watcher, OnlyCreationsRemovalsAndRenamesOfGamePathsCount) {
    TempHome home;
    fs::path root = home.root();
    touch(root / "quiet/old.iso");
    touch(root / "quiet/gone.txt");
    touch(root / "delete/old.gba");
    touch(root / "deep/a/b/c/d/e/keep.txt");
    touch(root / "rename/a.tmp");
    fs::create_directories(root / "folder/Saves");

    Scenario quiet(root / "quiet"), rename(root / "rename"), remove(root / "delete"), deep(root / "deep"),
        folder(root / "folder"), later(root / "later");
    std::this_thread::sleep_for(300ms);  // subfolders are added by the watcher's own thread

    // Nothing here is a creation, removal or rename of a game path.
    touch(quiet.folder / "notes.txt");
    fs::remove(quiet.folder / "gone.txt");
    std::ofstream(quiet.folder / "old.iso", std::ios::app) << "more";
    touch(quiet.folder / "Game.chd");
    touch(quiet.folder / "EBOOT.BIN");
    fs::rename(root / "folder/Saves", root / "folder/Saves2");  // no extension

    fs::rename(rename.folder / "a.tmp", rename.folder / "a.gba");
    fs::remove(remove.folder / "old.gba");
    touch(deep.folder / "a/b/c/d/e/new.nds");
    fs::create_directories(folder.folder / "Backup.iso");
    // A subfolder made after the start is watched too, files made in it at once included.
    fs::create_directories(later.folder / "new/sub");
    touch(later.folder / "new/sub/game.sfc");

    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(changes(quiet.app), 0u);
    EXPECT_EQ(changes(rename.app), 1u);
    EXPECT_EQ(changes(remove.app), 1u);
    EXPECT_EQ(changes(deep.app), 1u);
    EXPECT_EQ(changes(folder.app), 1u);
    EXPECT_EQ(changes(later.app), 1u);

    touch(later.folder / "new/sub/second.gba");  // the new subfolder keeps being watched
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(changes(later.app), 2u);
}

// A folder made or moved in after the start is watched itself, not only the folders below it.
TEST(Watcher, FoldersArrivingLaterAreWatchedThemselves) {
    TempHome home;
    fs::path root = home.root();
    fs::create_directories(root / "outside/moved");
    Scenario made(root / "made"), moved(root / "moved");
    std::this_thread::sleep_for(300ms);  // the start-up walk is over: what follows arrives later
    fs::create_directories(made.folder / "new");
    fs::rename(root / "outside/moved", moved.folder / "moved");
    std::this_thread::sleep_for(500ms);  // the watcher's thread has seen both folders

    touch(made.folder / "new/game.gba");
    touch(moved.folder / "moved/game.nds");
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(changes(made.app), 1u);
    EXPECT_EQ(changes(moved.app), 1u);
}

TEST(Watcher, BurstsFoldIntoOneEventThreeSecondsAfterTheLastChange) {
    TempHome home;
    Scenario s(home.root() / "lib");
    Clock::time_point last;
    for (int i = 0; i < 10; ++i) {
        touch(s.folder / ("game" + std::to_string(i) + ".nds"));
        last = Clock::now();
        std::this_thread::sleep_for(500ms);
    }
    while (changes(s.app) == 0 && Clock::now() - last < 6s) std::this_thread::sleep_for(50ms);
    auto delay = Clock::now() - last;
    EXPECT_EQ(changes(s.app), 1u);
    EXPECT_GE(delay, 3s);
    EXPECT_LT(delay, 4500ms);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(changes(s.app), 1u);
}

TEST(Watcher, RestartsLeaveAtMostOneWatcherAndNoneWithoutFolders) {
    TempHome home;
    TestApp app;
    auto& state = app.watcher_state();
    fs::create_directories(home.root() / "a");
    fs::create_directories(home.root() / "b");
    touch(home.root() / "file.nds");
    const std::string a = (home.root() / "a").string(), b = (home.root() / "b").string();

    commands::apply_watcher(app, state, {}, false);
    EXPECT_EQ(state.running, nullptr);
    commands::apply_watcher(app, state, {(home.root() / "missing").string(), (home.root() / "file.nds").string()},
                            false);
    EXPECT_EQ(state.running, nullptr);
    EXPECT_EQ(watcher::live_watchers(), 0u);

    commands::apply_watcher(app, state, {a}, false);
    commands::apply_watcher(app, state, {a, b + "/"}, false);
    EXPECT_NE(state.running, nullptr);
    EXPECT_EQ(watcher::live_watchers(), 1u);

    commands::apply_watcher(app, state, {a, b}, true);
    EXPECT_EQ(state.running, nullptr);
    EXPECT_EQ(watcher::live_watchers(), 0u);
}

TEST(Watcher, StartUpFollowsTheSavedSettings) {
    TempHome home;
    fs::create_directories(home.root() / "lib");
    const std::string lib = (home.root() / "lib").string();
    {
        TestApp app;
        commands::start_watcher_at_startup(app);  // no settings file: no folders
        EXPECT_EQ(app.watcher_state().running, nullptr);
    }
    ASSERT_TRUE(settings::update_settings([&](Settings& s) {
        s.folders = {lib};
        s.disable_watch = true;
    }));
    {
        TestApp app;
        commands::start_watcher_at_startup(app);
        EXPECT_EQ(app.watcher_state().running, nullptr);
    }
    ASSERT_TRUE(settings::update_settings([&](Settings& s) { s.disable_watch = false; }));
    TestApp app;
    commands::start_watcher_at_startup(app);
    EXPECT_NE(app.watcher_state().running, nullptr);
}

TEST(Watcher, KestrovaCmdWatchPrintsTheEvent) {
    TempHome home;
    fs::path lib = home.root() / "lib";
    fs::create_directories(lib);
    ASSERT_TRUE(settings::update_settings([&](Settings& s) { s.folders = {lib.string()}; }));
    fs::path out = home.root() / "out.txt";
    process::SpawnOptions options;
    options.output = out;
    // Generous margins: on a loaded machine the program may take a while to start watching,
    // and the event comes 3 s after the change.
    auto pid = process::spawn({KESTROVA_CMD, "--watch", "8", "-"}, options);
    ASSERT_TRUE(pid) << pid.error();
    std::this_thread::sleep_for(2s);
    touch(lib / "new.gba");
    auto exit = process::wait_for(*pid);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    EXPECT_EQ(read_file(out), "event library-changed null\n");
}

}  // namespace
