#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "commands/scan_commands.h"
#include "game_files.h"
#include "library.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"
#include "walk.h"

namespace {

namespace fs = std::filesystem;
using fixtures::sparse_file;

void use_folders(const std::vector<fs::path>& folders) {
    std::vector<std::string> texts;
    for (const auto& f : folders) texts.push_back(f.string());
    ASSERT_TRUE(settings::update_settings([&](Settings& s) { s.folders = texts; }));
}

Json scan(TestApp& app) {
    auto result = app.call("scan_library");
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
}

std::map<std::string, library::Game> games_by_path() {
    auto db = commands::open_db();
    EXPECT_TRUE(db);
    std::map<std::string, library::Game> games;
    auto stmt = db->prepare(fmt::format("SELECT {} FROM games", library::GAME_COLUMNS));
    while (*stmt->step()) {
        auto game = *library::row_to_game(stmt->row());
        games[game.path] = game;
    }
    return games;
}

std::vector<std::uint64_t> progress_counts(const TestApp& app) {
    std::vector<std::uint64_t> counts;
    for (const auto& [name, payload] : app.events())
        if (name == "scan-progress") counts.push_back(payload["count"].get<std::uint64_t>());
    return counts;
}

TEST(Scan, AddsIdentifiedGamesAndCountsWhatItPassesOver) {
    TempHome home;
    TestApp app;
    fs::path lib = home.root() / "lib", gone = home.root() / "gone";
    fixtures::write_file(lib / "Star_Pilot (USA).gba", "rom");
    fixtures::write_file(lib / "readme.txt", "x");
    fixtures::write_file(lib / "cd/track01.bin", "x");
    sparse_file(lib / "cd/Game.chd", 2ull << 30);
    fixtures::write_file(lib / "loose/EBOOT.BIN", "x");
    fixtures::write_file(lib / "bad\xff.nds", "x");
    sparse_file(lib / "wii/Disc.iso", 64 * 1024, {fixtures::wii_header("RMCE01")});
    fixtures::write_file(lib / "ps3/Sky/PS3_GAME/USRDIR/EBOOT.BIN", "x");
    fixtures::write_file(lib / "ps3/Sky/PS3_GAME/PARAM.SFO", fixtures::sfo({{"TITLE", "Sky Race"}}));
    fixtures::write_file(home.root() / "elsewhere/linked.gba", "x");
    fs::create_symlink(home.root() / "elsewhere/linked.gba", lib / "linked.gba");
    fs::create_directory_symlink(home.root() / "elsewhere", lib / "linked-folder");
    fixtures::write_file(gone / "Old.nes", "x");
    use_folders({lib, gone});

    Json first = scan(app);
    EXPECT_EQ(first.dump(), R"({"added":5,"known":0,"skipped":2,"missing_files":0,"missing_folders":[]})");
    auto games = games_by_path();
    ASSERT_EQ(games.size(), 5u);
    EXPECT_EQ(games[(lib / "Star_Pilot (USA).gba").string()].title, "Star Pilot");
    EXPECT_EQ(games[(lib / "cd/Game.chd").string()].system, "ps2");
    EXPECT_EQ(games[(lib / "cd/Game.chd").string()].size_bytes, std::int64_t(2) << 30);
    const auto& wii = games[(lib / "wii/Disc.iso").string()];
    EXPECT_EQ(wii.kind, "wii");
    EXPECT_EQ(wii.game_id, "RMCE01");
    EXPECT_EQ(wii.title, "Disc");
    EXPECT_EQ(games[(lib / "ps3/Sky/PS3_GAME/USRDIR/EBOOT.BIN").string()].title, "Sky Race");

    // The second folder disappears: listed, its game kept but flagged missing.
    fs::remove_all(gone);
    Json second = scan(app);
    EXPECT_EQ(second.dump(),
              fmt::format(R"({{"added":0,"known":4,"skipped":2,"missing_files":1,"missing_folders":["{}"]}})",
                          gone.string()));
    games = games_by_path();
    EXPECT_EQ(games.size(), 5u);
    EXPECT_TRUE(games[(gone / "Old.nes").string()].missing);

    auto log = read_file(home.data_dir() / "kestrova.log");
    EXPECT_NE(log.find("[INFO] Scan : 5 ajoutés, 0 connus, 2 ignorés, 0 manquants\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Scan : 0 ajoutés, 4 connus, 2 ignorés, 1 manquants\n"), std::string::npos) << log;
}

TEST(Scan, GamesInFoldersWhoseNamesAreNotUtf8AreSkipped) {
    TempHome home;
    TestApp app;
    fs::path lib = home.root() / "lib";
    fixtures::write_file(lib / "ok/Game.gba", "rom");
    fixtures::write_file(lib / "caf\xe9/Game.gba", "rom");  // Latin-1, as an old archive may name it
    use_folders({lib});
    EXPECT_EQ(scan(app).dump(), R"({"added":1,"known":0,"skipped":1,"missing_files":0,"missing_folders":[]})");
    EXPECT_EQ(scan(app).dump(), R"({"added":0,"known":1,"skipped":1,"missing_files":0,"missing_folders":[]})");
    auto games = games_by_path();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_FALSE(games.begin()->second.missing);
}

// settings.json may spell a NUL ("\u0000"); the system reads the folder's text only up to it.
TEST(Scan, AFolderHoldingANulIsMissingAndAddsNothing) {
    TempHome home;
    TestApp app;
    fs::path lib = home.root() / "lib";
    fixtures::write_file(lib / "Game.gba", "rom");
    // Listed under the text, each subfolder was "lib" again, one level deeper: the walk never ended.
    fixtures::write_file(lib / "sub/Other.gba", "rom");
    const std::string folder = lib.string() + std::string("\0/elsewhere", 11);
    ASSERT_TRUE(settings::update_settings([&](Settings& s) { s.folders = {folder}; }));
    Json result = scan(app);
    EXPECT_EQ(result["added"], 0);
    EXPECT_EQ(result["missing_folders"], Json::array({folder}));
    EXPECT_TRUE(games_by_path().empty());
}

TEST(Scan, WithoutFoldersStillRefreshesMissingFiles) {
    TempHome home;
    TestApp app;
    {
        auto db = commands::open_db();
        ASSERT_TRUE(db);
        ASSERT_TRUE(library::insert_game_full(*db, (home.root() / "nowhere.gba").string(), engines::types::System::Gba,
                                              "Nowhere", {}, {}, {}));
    }
    EXPECT_EQ(scan(app).dump(), R"({"added":0,"known":0,"skipped":0,"missing_files":1,"missing_folders":[]})");
    EXPECT_NE(read_file(home.data_dir() / "kestrova.log").find("Scan : 0 ajoutés, 0 connus, 0 ignorés, 1 manquants"),
              std::string::npos);
}

TEST(Scan, ProgressEveryTwentiethCandidateAcrossFolders) {
    TempHome home;
    fs::path one = home.root() / "one", a = home.root() / "a", b = home.root() / "b";
    for (int i = 0; i < 45; ++i) fixtures::write_file(one / fmt::format("g{}.gba", i), "x");
    for (int i = 0; i < 15; ++i) {
        fixtures::write_file(a / fmt::format("g{}.nes", i), "x");
        fixtures::write_file(b / fmt::format("g{}.{}", i, i % 2 ? "txt" : "sfc"), "x");
        fixtures::write_file(b / fmt::format("h{}.bin", i), "x");
        fixtures::write_file(b / fmt::format("x{}.iso", i), "not a disc");  // candidates, then skipped
    }
    {
        TestApp app;
        use_folders({one});
        scan(app);
        EXPECT_EQ(progress_counts(app), (std::vector<std::uint64_t>{20, 40}));
    }
    TestApp app;
    use_folders({a, b});
    Json result = scan(app);
    EXPECT_EQ(result["skipped"], 15);
    EXPECT_EQ(progress_counts(app), (std::vector<std::uint64_t>{20}));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(fs::path(events[0].second["file"].get<std::string>()).parent_path(), b);
}

// Files are identified on several threads: the events still count up, one for at most every
// twentieth file, and every game is stored once, in the order a walk of its folder meets it.
TEST(Scan, ManyFilesIdentifiedAtOnceKeepTheirOrderAndCountsRise) {
    TempHome home;
    std::vector<fs::path> folders;
    for (int f = 0; f < 4; ++f) {
        folders.push_back(home.root() / fmt::format("f{}", f));
        for (int i = 0; i < 500; ++i) fixtures::write_file(folders.back() / fmt::format("s{}/g{}.gba", i % 7, i), "x");
    }
    use_folders(folders);
    TestApp app;
    EXPECT_EQ(scan(app)["added"], 2000);
    auto counts = progress_counts(app);
    ASSERT_FALSE(counts.empty());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i] % 20, 0u);
        if (i > 0) {
            EXPECT_GT(counts[i], counts[i - 1]);
        }
    }
    EXPECT_LE(counts.back(), 2000u);

    std::vector<std::string> walked;
    for (const auto& folder : folders)
        walk::walk_tree(folder, [&](const walk::Entry& entry) {
            if (entry.type == walk::Type::File) walked.push_back(entry.path.native());
            return true;
        });
    std::vector<std::string> stored;
    auto db = commands::open_db();
    auto statement = db->prepare("SELECT path FROM games ORDER BY id");
    while (*statement->step()) stored.push_back(*statement->row().text(0));
    EXPECT_EQ(stored, walked);
}

TEST(Scan, AFailingFolderStoresNothingAndEndsTheScan) {
    TempHome home;
    TestApp app;
    fs::path one = home.root() / "one", two = home.root() / "two", three = home.root() / "three";
    for (const auto& f : {one, two, three})
        for (int i = 0; i < 3; ++i) fixtures::write_file(f / fmt::format("g{}.gba", i), "x");
    {
        auto db = commands::open_db();
        ASSERT_TRUE(
            db->exec_batch("CREATE TRIGGER refuse BEFORE INSERT ON games WHEN NEW.path LIKE '%/two/g2.gba' "
                           "BEGIN SELECT RAISE(ABORT, 'insertion refusée'); END;"));
    }
    use_folders({one, two, three});
    auto result = app.call("scan_library");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "insertion refusée");
    auto games = games_by_path();
    EXPECT_EQ(games.size(), 3u);
    for (const auto& [path, game] : games) EXPECT_EQ(fs::path(path).parent_path(), one);
    EXPECT_EQ(read_file(home.data_dir() / "kestrova.log").find("Scan :"), std::string::npos);
}

// A handle that, at each progress event, writes to the library through its own connection
// without waiting, as a game's play record or an edit in the window would.
class WritingApp final : public App {
public:
    int writes = 0, refused = 0;
    fs::path db_path;

    void emit(const std::string& event, const Json&) override {
        if (event != "scan-progress") return;
        sqlite3* db = nullptr;
        sqlite3_open(db_path.c_str(), &db);
        int rc = sqlite3_exec(db, "INSERT INTO play_sessions (game_id, started_at, secs) VALUES (1, 0, 60)", nullptr,
                              nullptr, nullptr);
        ++(rc == SQLITE_OK ? writes : refused);
        sqlite3_close(db);
    }
    Result<std::optional<std::string>> pick_path(DialogKind) override { return std::nullopt; }
};

TEST(Scan, NeverHoldsTheWriteLockWhileReadingFiles) {
    TempHome home;
    fs::path lib = home.root() / "lib";
    for (int i = 0; i < 60; ++i) fixtures::write_file(lib / fmt::format("g{}.gba", i), "x");
    use_folders({lib});
    WritingApp app;
    app.db_path = home.data_dir() / "library.db";
    auto result = commands::scan_library(app);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->added, 60u);
    EXPECT_EQ(app.writes, 3);
    EXPECT_EQ(app.refused, 0);
}

// Another connection holds the write lock while the scan reaches its folder's writes, as a
// game's play record or an edit in the window may: the scan waits for it instead of failing.
TEST(Scan, WaitsForAnotherWriterInsteadOfFailing) {
    TempHome home;
    TestApp app;
    fs::path lib = home.root() / "lib";
    fixtures::write_file(lib / "a.gba", "x");
    fixtures::write_file(lib / "b.gba", "x");
    use_folders({lib});
    scan(app);
    fixtures::write_file(lib / "c.gba", "x");  // a known game is checked before the new one is written

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((home.data_dir() / "library.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    auto result = app.call("scan_library");
    release.join();
    sqlite3_close(other);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["added"], 1);
    EXPECT_EQ((*result)["known"], 2);
}

}  // namespace

namespace {

TEST(Scan, KnownGamesAreRefreshedOnlyWhereSomethingChanged) {
    TempHome home;
    TestApp app;
    fs::path lib = home.root() / "lib";
    fixtures::write_file(lib / "a.gba", "1234");
    fixtures::write_file(lib / "b.gba", "1234");
    use_folders({lib});
    scan(app);
    {
        auto db = commands::open_db();
        ASSERT_TRUE(
            db->execute("UPDATE games SET missing = 1, title = 'Mine' WHERE path = ?1", {(lib / "b.gba").string()}));
    }
    fixtures::write_file(lib / "a.gba", "123456789");
    EXPECT_EQ(scan(app).dump(), R"({"added":0,"known":2,"skipped":0,"missing_files":0,"missing_folders":[]})");
    auto games = games_by_path();
    EXPECT_EQ(games[(lib / "a.gba").string()].size_bytes, 9);
    EXPECT_FALSE(games[(lib / "b.gba").string()].missing);
    EXPECT_EQ(games[(lib / "b.gba").string()].title, "Mine");  // a known game keeps its title
}

}  // namespace

namespace {

// The walk's own findings spare a second look at those files only: every other row, inside
// the scanned folders or not, hidden or not, is still checked against the file system.
// When every row of the library is a file the scan found, nothing is looked at again: the
// flag of a file that came back is still cleared.
TEST(Scan, FilesThatCameBackAreNoLongerMissing) {
    TempHome home;
    TestApp app;
    fs::path lib = home.root() / "lib";
    for (const char* name : {"a.gba", "b.gba", "c.nes"}) fixtures::write_file(lib / name, "rom");
    use_folders({lib});
    scan(app);
    ASSERT_TRUE(commands::open_db()->execute("UPDATE games SET missing = 1 WHERE path LIKE '%b.gba'"));
    EXPECT_EQ(scan(app).dump(), R"({"added":0,"known":3,"skipped":0,"missing_files":0,"missing_folders":[]})");
    for (const auto& [path, game] : games_by_path()) EXPECT_FALSE(game.missing) << path;
}

TEST(Scan, MissingFlagsCoverRowsTheWalkDidNotFind) {
    TempHome home;
    TestApp app;
    fs::path lib = home.root() / "lib", elsewhere = home.root() / "elsewhere";
    fixtures::write_file(lib / "found.gba", "rom");
    fixtures::write_file(lib / "not-a-disc.iso", "text");  // a candidate that identification skips
    fixtures::write_file(elsewhere / "kept.gba", "rom");
    fixtures::write_file(elsewhere / "target.gba", "rom");
    fs::create_symlink(elsewhere / "target.gba", lib / "link.gba");  // never walked, but there
    use_folders({lib});
    struct Row {
        fs::path path;
        bool hidden;
        bool missing;  // after the scan
    } rows[] = {
        {lib / "found.gba", false, false},
        {lib / "gone.gba", false, true},
        {lib / "not-a-disc.iso", false, false},
        {lib / "link.gba", false, false},
        {lib / "sub", true, true},  // a hidden row below the folder, its file gone
        {elsewhere / "kept.gba", true, false},
        {elsewhere / "gone.gba", false, true},
        {lib.string() + "-2/next.gba", false, true},  // a sibling folder whose name starts alike
    };
    {
        auto db = commands::open_db();
        ASSERT_TRUE(db);
        for (const auto& row : rows) {
            ASSERT_TRUE(
                library::insert_game_full(*db, row.path.string(), engines::types::System::Gba, "G", {}, {}, {}));
            // Stored the other way round, so that every flag has to be written.
            ASSERT_TRUE(db->execute("UPDATE games SET missing = ?1, hidden = ?2 WHERE path = ?3",
                                    {!row.missing, row.hidden, row.path.string()}));
        }
    }
    EXPECT_EQ(scan(app).dump(), R"({"added":0,"known":1,"skipped":1,"missing_files":4,"missing_folders":[]})");
    auto games = games_by_path();
    ASSERT_EQ(games.size(), std::size(rows));
    for (const auto& row : rows) EXPECT_EQ(games[row.path.string()].missing, row.missing) << row.path;
}

}  // namespace

namespace {

// A scan that met a game while it was still being copied, and the scan after the copy's end: the
// second records the game as a scan of the finished files alone does, its system included.
TEST(Scan, AGameScannedWhileItWasCopiedEndsRecordedAsItsFinishedFiles) {
    constexpr std::uint64_t KIB = 1024, MIB = 1024 * KIB;
    const auto playstation = fixtures::iso_descriptor("PLAYSTATION");
    const fixtures::Patch boot2{MIB, "BOOT2 = cdrom0:\\SLUS_123.45;1"};
    struct Case {
        const char* what;
        const char* file;         // the game, in the library folder
        std::uint64_t size_then;  // as the first scan saw it
        std::uint64_t size;       // once copied
        std::vector<fixtures::Patch> patches;
        const char* data_track;  // a cue sheet's, copied after it
        std::string recorded;
    } cases[] = {
        {"a PlayStation 2 image, its first 16 KiB",
         "ps2/Quest.iso",
         16 * KIB,
         8 * MIB,
         {playstation, boot2},
         nullptr,
         "ps2 - SLUS_123.45 8388608"},
        {"a PlayStation 2 image whose boot line had not arrived",
         "Quest.iso",
         64 * KIB,
         8 * MIB,
         {playstation, boot2},
         nullptr,
         "ps2 - SLUS_123.45 8388608"},
        {"a CHD half written", "Quest.chd", MIB, 1'300'000'000, {}, nullptr, "ps2 - - 1300000000"},
        {"a cue sheet before its data track", "Quest.cue", 0, 0, {}, "Quest.bin", "saturn - - 24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        TestApp app;
        const fs::path lib = home.root() / "lib", game = lib / c.file;
        use_folders({lib});
        if (c.data_track) {
            fixtures::write_file(game, std::string("FILE \"") + c.data_track + "\" BINARY\n");
        } else {
            std::vector<fixtures::Patch> arrived;
            for (const auto& patch : c.patches)
                if (patch.offset + patch.bytes.size() <= c.size_then) arrived.push_back(patch);
            sparse_file(game, c.size_then, arrived);
        }
        scan(app);
        if (c.data_track)
            fixtures::write_file(lib / c.data_track, "SEGA SEGASATURN ");
        else
            sparse_file(game, c.size, c.patches);
        scan(app);
        auto games = games_by_path();
        ASSERT_EQ(games.size(), 1u);
        const auto& row = games.begin()->second;
        EXPECT_EQ(fmt::format("{} {} {} {}", row.system, row.kind.value_or("-"), row.game_id.value_or("-"),
                              row.size_bytes.value_or(-1)),
                  c.recorded);
    }
}

}  // namespace
