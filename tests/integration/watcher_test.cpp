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

TEST(Watcher, CreationsRemovalsRenamesAndWritesOfGamePathsCount) {
    TempHome home;
    fs::path root = home.root();
    touch(root / "quiet/old.iso");
    touch(root / "quiet/gone.txt");
    touch(root / "delete/old.gba");
    touch(root / "deep/a/b/c/d/e/keep.txt");
    touch(root / "rename/a.tmp");
    touch(root / "written/old.iso");
    fs::create_directories(root / "folder/Saves");

    Scenario quiet(root / "quiet"), rename(root / "rename"), remove(root / "delete"), deep(root / "deep"),
        folder(root / "folder"), later(root / "later"), written(root / "written"), chd(root / "chd"),
        eboot(root / "eboot");
    std::this_thread::sleep_for(300ms);  // subfolders are added by the watcher's own thread

    // Nothing here is a creation, removal, rename or write of a file a scan reads.
    touch(quiet.folder / "notes.txt");
    fs::remove(quiet.folder / "gone.txt");
    std::ifstream(quiet.folder / "old.iso").get();  // read, as a scan does
    std::ofstream(quiet.folder / "Quest.sav", std::ios::app) << "an emulator's save beside its game";
    fs::rename(root / "folder/Saves", root / "folder/Saves2");  // no extension

    // Written into, or made by writing: no system row lists "chd" nor eboot.bin, but scans read them.
    std::ofstream(written.folder / "old.iso", std::ios::app) << "more";
    touch(chd.folder / "Game.chd");
    touch(eboot.folder / "EBOOT.BIN");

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
    EXPECT_EQ(changes(written.app), 1u);
    EXPECT_EQ(changes(chd.app), 1u);
    EXPECT_EQ(changes(eboot.app), 1u);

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

// Waits, `limit` at most, until the scenario has been told `count` times; then a second more, in
// which nothing else may come.
void expect_told(const Scenario& s, std::size_t count, Clock::duration limit = 6s) {
    for (auto end = Clock::now() + limit; changes(s.app) < count && Clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(changes(s.app), count) << s.folder;
}

// A game copied in slowly is told once the copy is over, whether it is written in one open or in
// several, and whatever its files' order: a scan then finds it whole. While the writes go on the
// page is not told (a scan then would find half a game), however long the gaps between writes
// within the quiet period.
TEST(Watcher, AGameCopiedInSlowlyIsToldOnceItsCopyEnds) {
    TempHome home;
    fs::path root = home.root();
    Scenario one_open(root / "one"), cue_first(root / "cue"), two_opens(root / "two");
    std::this_thread::sleep_for(300ms);
    const std::string chunk(64 * 1024, 'x');

    std::ofstream cartridge(one_open.folder / "Quest.gba", std::ios::binary);
    touch(cue_first.folder / "Quest.cue");
    std::ofstream track(cue_first.folder / "Quest.bin", std::ios::binary);
    std::ofstream(two_opens.folder / "Quest.iso", std::ios::binary) << chunk;  // its first part, then a pause
    for (int i = 0; i < 10; ++i) {
        cartridge << chunk << std::flush;
        track << chunk << std::flush;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(changes(one_open.app), 0u) << "the copy goes on";
    EXPECT_EQ(changes(cue_first.app), 0u) << "the copy goes on";
    EXPECT_EQ(changes(two_opens.app), 1u) << "its first part was left alone for longer than the quiet period";

    cartridge.close();
    track.close();
    std::ofstream(two_opens.folder / "Quest.iso", std::ios::binary | std::ios::app) << chunk;  // the rest
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(changes(one_open.app), 0u) << "told only once quiet after the copy's end";
    expect_told(one_open, 1);
    expect_told(cue_first, 1);
    expect_told(two_opens, 2);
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
