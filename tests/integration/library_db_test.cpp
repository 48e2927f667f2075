/*
 * Exercises the library database layer directly: creating and upgrading the schema, several
 * connections opening one file at once, play recording, inserts keyed by path, the missing-file
 * refresh and the type checks applied when rows are read. Small helpers read the games table's
 * column names, run SQL batches under an assertion and read single integers. The Library fixture
 * pairs a TempHome with a connection from commands::open_db and adds games whose files may or may
 * not exist.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "library.h"
#include "temp_home.h"

using engines::types::System;
namespace fs = std::filesystem;

namespace {

// Column 1 of each table_info row is the column name, read in declaration order, so tests check
// order as well as presence.
std::vector<std::string> games_columns(sqlite::Database& db) {
    std::vector<std::string> names;
    auto info = db.prepare("PRAGMA table_info(games)").value();
    while (info.step().value()) names.push_back(info.row().text(1).value());
    return names;
}

void exec(sqlite::Database& db, const std::string& sql) {
    auto done = db.exec_batch(sql);
    ASSERT_TRUE(done) << done.error();
}

// Reads column 0 of the first row, failing the test when the query yields no row.
std::int64_t scalar(sqlite::Database& db, const std::string& sql) {
    auto statement = db.prepare(sql).value();
    EXPECT_TRUE(statement.step().value()) << sql;
    return statement.row().i64(0).value();
}

struct Library {
    TempHome home;
    sqlite::Database db = commands::open_db().value();

    // Adds a game whose file exists (or not) and answers its id.
    std::int64_t add(const std::string& name, bool file_exists = true, System system = System::Ds) {
        // The path lies under the fixture's games folder, so tests can later remove or recreate
        // the file.
        auto path = home.root() / "games" / name;
        if (file_exists) home.write(path, "rom");
        // value() true means a new row was inserted; a known path answers false.
        EXPECT_TRUE(library::insert_game_full(db, path.string(), system, name, std::nullopt, std::nullopt, std::nullopt)
                        .value());
        // Read back as the highest id because the insert does not answer the id.
        return scalar(db, "SELECT max(id) FROM games");
    }
};

TEST(LibraryDb, FreshFileGetsTheWholeSchemaAndReopensUnchanged) {
    TempHome home;
    auto path = home.root() / "library.db";
    const std::vector<std::string> expected = {
        "id",       "path",       "system",         "title",       "cover_path",   "metadata_checked",
        "favorite", "play_count", "play_time_secs", "last_played", "added_at",     "hidden",
        "kind",     "game_id",    "size_bytes",     "missing",     "title_locked", "rating",
        "notes",    "tags",       "launch_args",    "year",        "genres",       "developer",
        "summary",  "resolution"};
    {
        auto db = library::open_db(path).value();
        EXPECT_EQ(games_columns(db), expected);
        // Both the play_sessions table and its idx_sessions_game index must exist.
        EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('play_sessions', 'idx_sessions_game')"),
                  2);
    }
    // A second open of the finished file must succeed and leave the columns as they were.
    auto again = library::open_db(path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(games_columns(*again), expected);
}

TEST(LibraryDb, ConnectionsOpeningANewFileAtOnceAllSucceed) {
    TempHome home;
    // Forty new files give the four openers many chances to race on creating the schema.
    constexpr int kRounds = 40, kOpeners = 4;
    for (int round = 0; round < kRounds; ++round) {
        auto path = home.root() / fmt::format("library-{}.db", round);
        std::atomic<int> ready = 0;
        // Each thread writes only its own slot, so the vector needs no lock.
        std::vector<std::string> errors(kOpeners);
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i)
            openers.emplace_back([&, i] {
                // Spin barrier: no thread opens before all four have started, so the opens overlap
                // as closely as threads allow.
                ++ready;
                while (ready < kOpeners) std::this_thread::yield();
                auto db = library::open_db(path);
                if (!db) errors[i] = db.error();
            });
        for (auto& opener : openers) opener.join();
        // An empty string means that opener succeeded.
        for (const auto& error : errors) ASSERT_EQ(error, "") << "round " << round;
        auto db = library::open_db(path).value();
        // After the race the file must still hold the full 26-column schema.
        EXPECT_EQ(games_columns(db).size(), 26u);
    }
}

TEST(LibraryDb, OlderTablesGainTheMissingColumnsInOrder) {
    TempHome home;
    auto path = home.root() / "library.db";
    {
        // Built with raw sqlite so open_db meets a games table holding only a few columns, tags
        // among them.
        auto old = sqlite::Database::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
        ASSERT_TRUE(old.exec_batch(
            "CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, system TEXT NOT NULL,"
            " title TEXT NOT NULL, cover_path TEXT, metadata_checked INTEGER NOT NULL DEFAULT 0, tags TEXT);"
            "INSERT INTO games (path, system, title, metadata_checked, tags) VALUES ('/g/a.nds', 'ds', 'A', 1, NULL);"));
    }
    auto db = library::open_db(path).value();
    auto columns = games_columns(db);
    // Existing columns keep their places, tags included, and the absent ones are appended in
    // fresh-schema order.
    const std::vector<std::string> expected = {
        "id",      "path",      "system",      "title",          "cover_path",  "metadata_checked",
        "tags",    "favorite",  "play_count",  "play_time_secs", "last_played", "added_at",
        "hidden",  "kind",      "game_id",     "size_bytes",     "missing",     "title_locked",
        "rating",  "notes",     "launch_args", "year",           "genres",      "developer",
        "summary", "resolution"};
    EXPECT_EQ(columns, expected);

    // Each added column must read as in a default Game, so the old row equals a default Game apart
    // from the fields set here.
    auto games = library::list_games(db).value();
    ASSERT_EQ(games.size(), 1u);
    library::Game want;
    want.id = 1;
    want.path = "/g/a.nds";
    want.system = "ds";
    want.title = "A";
    want.metadata_checked = true;
    EXPECT_EQ(games[0], want);
}

TEST(LibraryDb, RecordPlayClampsAndEndsTheSessionNow) {
    Library lib;
    auto id = lib.add("a.nds");
    auto before = library::now_secs();
    // A length of -5 seconds is clamped to 0.
    ASSERT_TRUE(library::record_play(lib.db, id, -5));
    ASSERT_TRUE(library::record_play(lib.db, id, 600));
    // An unknown game still gets a session row, though no game counts change.
    ASSERT_TRUE(library::record_play(lib.db, 999, 30));  // no such game: the session is still kept
    auto after = library::now_secs();

    auto game = library::get_game(lib.db, id).value().value();
    // Count 2 and 600 seconds come from the two calls on id alone.
    EXPECT_EQ(game.play_count, 2);
    EXPECT_EQ(game.play_time_secs, 600);
    ASSERT_TRUE(game.last_played);
    EXPECT_GE(*game.last_played, before);
    EXPECT_LE(*game.last_played, after);

    auto sessions = lib.db.prepare("SELECT started_at, secs FROM play_sessions ORDER BY id").value();
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    while (sessions.step().value()) rows.emplace_back(sessions.row().i64(0).value(), sessions.row().i64(1).value());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].second, 0);
    EXPECT_GE(rows[0].first, before);
    EXPECT_EQ(rows[1].second, 600);
    // started_at is the end time minus the length, so a 600-second play ending between before and
    // after starts between before - 600 and after - 600.
    EXPECT_GE(rows[1].first, before - 600);
    EXPECT_LE(rows[1].first, after - 600);
}

TEST(LibraryDb, InsertingAKnownPathRefreshesOnlyWhatIsGiven) {
    Library lib;
    auto path = (lib.home.root() / "x.iso").string();
    auto before = library::now_secs();
    // A new path answers true.
    EXPECT_TRUE(library::insert_game_full(lib.db, path, System::Ps2, "First", "ps2", "SLUS-1", 100).value());
    auto id = scalar(lib.db, "SELECT id FROM games");
    lib.db.execute("UPDATE games SET missing = 1, favorite = 1, hidden = 1 WHERE id = ?1", {id}).value();

    // A known path answers false and keeps title, system, kind and game id even though a title and
    // system are given; the given size replaces 100 with 200 and the missing flag is cleared.
    EXPECT_FALSE(
        library::insert_game_full(lib.db, path, System::Ps1, "Second", std::nullopt, std::nullopt, 200).value());
    auto game = library::get_game(lib.db, id).value().value();
    EXPECT_EQ(game.title, "First");
    EXPECT_EQ(game.system, "ps2");
    EXPECT_EQ(game.kind, "ps2");
    EXPECT_EQ(game.game_id, "SLUS-1");
    EXPECT_EQ(game.size_bytes, 200);
    EXPECT_FALSE(game.missing);
    // Flags set on the game, favorite and hidden, and the first added_at survive the second
    // insert.
    EXPECT_TRUE(game.favorite);
    EXPECT_GE(game.added_at, before);
    EXPECT_EQ(scalar(lib.db, "SELECT hidden FROM games"), 1);
}

TEST(LibraryDb, RefreshMissingFollowsTheFileSystemForEveryRow) {
    Library lib;
    auto kept = lib.add("kept.nds");
    auto gone = lib.add("gone.nds");
    auto hidden = lib.add("hidden.nds", false);
    lib.db.execute("UPDATE games SET hidden = 1 WHERE id = ?1", {hidden}).value();
    // A symlink to a path that does not exist.
    auto link = lib.home.root() / "games" / "dangling.nds";
    fs::create_symlink(lib.home.root() / "nowhere", link);
    auto dangling = lib.add("dangling.nds", false);

    fs::remove(lib.home.root() / "games" / "gone.nds");
    // Answers how many rows are now missing, hidden ones included: gone, hidden and dangling make
    // 3, a dangling link counting as no file.
    EXPECT_EQ(library::refresh_missing(lib.db).value(), 3u);
    for (auto [id, missing] : {std::pair{kept, false}, {gone, true}, {hidden, true}, {dangling, true}})
        EXPECT_EQ(library::get_game(lib.db, id).value()->missing, missing) << id;

    lib.home.write(lib.home.root() / "games" / "gone.nds", "back");
    // Restoring the file brings the count down to 2.
    EXPECT_EQ(library::refresh_missing(lib.db).value(), 2u);
    EXPECT_FALSE(library::get_game(lib.db, gone).value()->missing);

    // An unchanged library is read, not written.
    exec(lib.db,
         "CREATE TABLE writes (n INTEGER);"
         "CREATE TRIGGER count_writes AFTER UPDATE ON games BEGIN INSERT INTO writes VALUES (1); END;");
    // Nothing changed, so the count stays and the trigger records no UPDATE.
    EXPECT_EQ(library::refresh_missing(lib.db).value(), 2u);
    EXPECT_EQ(scalar(lib.db, "SELECT count(*) FROM writes"), 0);
}

TEST(LibraryDb, RefreshMissingKeepsTheUpdatesMadeBeforeAFailure) {
    Library lib;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(lib.add("g" + std::to_string(i) + ".nds", false));
    // Aborts the update of the third game only, so refresh_missing fails partway through.
    exec(lib.db, "CREATE TRIGGER refuse BEFORE UPDATE OF missing ON games WHEN NEW.id = " + std::to_string(ids[2]) +
                     " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    auto result = library::refresh_missing(lib.db);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "refused by test");
    // The failure must not leave a transaction open.
    EXPECT_FALSE(lib.db.in_transaction());

    auto other = commands::open_db().value();  // what another connection sees is committed
    // The flags joined in id order give 11000: the first two games were marked and kept, the third
    // was refused and the last two were not updated, so each update commits on its own.
    EXPECT_EQ(scalar(other,
                     "SELECT CAST(group_concat(missing, '') AS INTEGER) FROM (SELECT missing FROM games ORDER BY id)"),
              11000);
}

TEST(LibraryDb, ReadingChecksEveryColumnType) {
    Library lib;
    auto id = lib.add("a.nds");
    // Each case damages one column; list_games and get_game must then both fail with error_part in
    // the list's message, or both succeed.
    struct Case {
        std::string assignment;
        std::string error_part;  // empty: the read succeeds
    } cases[] = {
        {"play_count = 'abc'", "name: play_count"},
        {"rating = 2.5", "Invalid column type Real"},
        {"title = x'414243'", "name: title"},
        {"last_played = 'soon'", "name: last_played"},
        {"favorite = 'yes'", "name: favorite"},
        {"year = '1999'", ""},  // numeric text in an INTEGER column is stored as an integer
        {"notes = 12", ""},     // and a number in a TEXT column as text
        {"tags = x'00'", "name: tags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        exec(lib.db, "UPDATE games SET " + c.assignment + " WHERE id = " + std::to_string(id));
        auto listed = library::list_games(lib.db);
        auto got = library::get_game(lib.db, id);
        if (c.error_part.empty()) {
            EXPECT_TRUE(listed && got);
        } else {
            ASSERT_FALSE(listed);
            ASSERT_FALSE(got);
            EXPECT_NE(listed.error().find(c.error_part), std::string::npos) << listed.error();
        }
        // The row is replaced after each case, so every case starts from an undamaged game.
        exec(lib.db, "DELETE FROM games");
        id = lib.add("a.nds");
    }
    // A fresh row has no notes, and 12 set as a number reads back as the text "12".
    EXPECT_EQ(library::get_game(lib.db, id).value()->notes, std::nullopt);
    exec(lib.db, "UPDATE games SET notes = 12");
    EXPECT_EQ(library::get_game(lib.db, id).value()->notes, "12");
}

TEST(LibraryDb, TagsColumnReadsAsAListOrNothing) {
    Library lib;
    auto id = lib.add("a.nds");
    struct Case {
        const char* stored;
        std::vector<std::string> tags;
    } cases[] = {
        {R"(["a","b"])", {"a", "b"}},
        {" [\"x\"] \n", {"x"}},
        {"a,b", {}},
        {"[1,2]", {}},
        {R"(["a",1])", {}},
        {"[]", {}},
        {"", {}},
        {R"(["a"] x)", {}},
    };
    // Only a JSON array of strings, with whitespace around it, reads as tags; anything else,
    // trailing text included, reads as an empty list rather than an error.
    for (const auto& c : cases) {
        lib.db.execute("UPDATE games SET tags = ?1 WHERE id = ?2", {c.stored, id}).value();
        EXPECT_EQ(library::get_game(lib.db, id).value()->tags, c.tags) << c.stored;
    }
}

TEST(LibraryDb, HiddenGamesAreReadByIdButNotListed) {
    Library lib;
    auto shown = lib.add("b.nds");
    auto hidden = lib.add("a.nds");
    lib.db.execute("UPDATE games SET hidden = 1 WHERE id = ?1", {hidden}).value();
    auto games = library::list_games(lib.db).value();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].id, shown);
    // get_game still finds a hidden game, and an unknown id answers an empty optional rather than
    // an error.
    EXPECT_TRUE(library::get_game(lib.db, hidden).value().has_value());
    EXPECT_FALSE(library::get_game(lib.db, 12345).value().has_value());
}

TEST(LibraryDb, ListIsOrderedByTitleIgnoringAsciiCase) {
    Library lib;
    for (const char* title : {"beta", "Alpha", "gamma", "Delta"})
        library::insert_game_full(lib.db, std::string("/g/") + title, System::Gba, title, std::nullopt, std::nullopt,
                                  std::nullopt)
            .value();
    std::vector<std::string> titles;
    auto games = library::list_games(lib.db).value();
    for (const auto& game : games) titles.push_back(game.title);
    // Case is folded before comparing, so "beta" falls between "Alpha" and "Delta".
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
}

}  // namespace
