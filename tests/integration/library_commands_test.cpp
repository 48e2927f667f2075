/*
 * Drives library commands by name through a TestApp, each test in a fresh TempHome, and checks
 * both the JSON answers and what lands in the database. The Fixture also holds a connection of its
 * own, so a test can seed rows with insert_game_full or raw SQL and read them back with
 * library::get_game alongside the commands the app runs. Ids returned by add come from a counter
 * rather than from the database, so each test must add its games before anything else inserts
 * rows.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "library.h"
#include "temp_home.h"
#include "test_app.h"

using engines::types::System;

namespace {

struct Fixture {
    TempHome home;
    TestApp app;
    // The fixture's own connection, used to seed and read rows beside the app's commands.
    sqlite::Database db = commands::open_db().value();

    // Each call bumps count, and the answered id matches the new row only while every add inserts
    // one row into a table that started empty. The counter suffix also keeps paths unique when
    // titles repeat: the first two adds of "Legend" get paths ending "-1" and "-2".
    std::int64_t add(const std::string& title, System system = System::Ds, bool file_exists = true,
                     std::optional<std::string> game_id = std::nullopt) {
        auto path = home.root() / "games" / (title + "-" + std::to_string(++count));
        if (file_exists) home.write(path, "rom");
        EXPECT_TRUE(library::insert_game_full(db, path.string(), system, title, std::nullopt, game_id, std::nullopt));
        return static_cast<std::int64_t>(count);
    }
    // Takes a raw SQL assignment such as "hidden = 1", so tests can set columns that the commands
    // under test do not write.
    void set(std::int64_t id, const std::string& assignment) {
        auto done = db.execute("UPDATE games SET " + assignment + " WHERE id = ?1", {id});
        ASSERT_TRUE(done) << done.error();
    }
    void session(std::int64_t game, std::int64_t started_at, std::int64_t secs) {
        ASSERT_TRUE(db.execute("INSERT INTO play_sessions (game_id, started_at, secs) VALUES (?1, ?2, ?3)",
                               {game, started_at, secs}));
    }
    // Fails the test through value() when the read errors or the id has no row.
    library::Game game(std::int64_t id) { return library::get_game(db, id).value().value(); }
    // A failed command counts as a test failure but answers null Json, so the test goes on and
    // reports any later mismatches too.
    Json call(const std::string& name, const Json& args = Json::object()) {
        auto answer = app.call(name, args);
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    int count = 0;
};

TEST(LibraryCommands, EditsStoreCleanedValues) {
    Fixture f;
    auto id = f.add("Game");
    // Ratings are clamped into 0..5: 7 stores 5, -2 stores 0 and 3 is kept; every set_rating
    // answers null.
    for (auto [given, stored] : {std::pair{7, 5}, {-2, 0}, {3, 3}}) {
        EXPECT_EQ(f.call("set_rating", {{"gameId", id}, {"rating", given}}), nullptr);
        EXPECT_EQ(f.game(id).rating, stored) << given;
    }

    // Called on the app directly so the error text can be checked: spaces, a tab and a
    // non-breaking space together count as an empty title.
    auto refused = f.app.call("rename_game", {{"gameId", id}, {"title", " \t\u00a0"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Le titre ne peut pas être vide");
    // The title is trimmed before it is stored, and a rename sets title_locked.
    f.call("rename_game", {{"gameId", id}, {"title", "  New Name "}});
    EXPECT_EQ(f.game(id).title, "New Name");
    EXPECT_TRUE(f.game(id).title_locked);

    // Null, empty and blank text all clear the column to none; other text is trimmed at both ends
    // but keeps its inner spaces.
    struct OptionalText {
        Json given;
        std::optional<std::string> stored;
    } texts[] = {{nullptr, std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"  a b  ", "a b"}};
    for (const auto& t : texts) {
        f.call("set_notes", {{"gameId", id}, {"notes", t.given}});
        EXPECT_EQ(f.game(id).notes, t.stored) << t.given;
        f.call("set_launch_args", {{"gameId", id}, {"args", t.given}});
        EXPECT_EQ(f.game(id).launch_args, t.stored) << t.given;
    }
    f.call("set_notes", {{"gameId", id}, {"notes", "keep"}});
    f.call("set_notes", {{"gameId", id}});  // absent is like null
    EXPECT_EQ(f.game(id).notes, std::nullopt);

    f.call("set_favorite", {{"gameId", id}, {"favorite", true}});
    EXPECT_TRUE(f.game(id).favorite);

    // Tags are trimmed and deduplicated ignoring case, keeping the first spelling, so " rpg " is
    // dropped after "RPG"; the answer is the list as stored.
    EXPECT_EQ(f.call("set_tags", {{"gameId", id}, {"tags", {"RPG", " rpg ", "Co-op"}}}), Json({"RPG", "Co-op"}));
    EXPECT_EQ(f.game(id).tags, (std::vector<std::string>{"RPG", "Co-op"}));
    // Blank-only tags leave an empty list, which the next block checks is stored as SQL NULL.
    EXPECT_EQ(f.call("set_tags", {{"gameId", id}, {"tags", {"", "  "}}}), Json::array());
    {
        // Only one row exists, so the unfiltered query reads that game.
        auto stored = f.db.prepare("SELECT tags IS NULL FROM games").value();
        ASSERT_TRUE(stored.step().value());
        EXPECT_EQ(stored.row().i64(0).value(), 1);
    }

    // An id without a row changes nothing and is not an error.
    f.call("set_rating", {{"gameId", 999}, {"rating", 1}});
    f.call("rename_game", {{"gameId", 999}, {"title", "x"}});
    // An unknown id gives game_sessions an empty list, not an error.
    EXPECT_EQ(f.call("game_sessions", {{"gameId", 999}}), Json::array());
}

// The list may be kept between calls, but only while nothing was committed: a write from any
// other connection, a command's or not, shows in the next answer, and another data folder is
// another library.
TEST(LibraryCommands, TheListFollowsEveryCommitAndTheDataFolder) {
    Fixture f;
    auto id = f.add("Avant");
    // Maps the list_games answer to its titles; a failing command shows through Fixture::call.
    auto titles = [&] {
        std::vector<std::string> listed;
        for (const auto& game : f.call("list_games")) listed.push_back(game["title"].get<std::string>());
        return listed;
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles(), Titles{"Avant"});
    // A second call with no commit in between must answer the same list.
    EXPECT_EQ(titles(), Titles{"Avant"});
    // Written through the fixture's connection rather than a command, yet the next list must show
    // it.
    f.set(id, "title = 'Après'");
    EXPECT_EQ(titles(), Titles{"Après"});
    f.call("rename_game", {{"gameId", id}, {"title", "Encore"}});
    EXPECT_EQ(titles(), Titles{"Encore"});
    // A hidden game leaves the list, so it becomes empty.
    f.set(id, "hidden = 1");
    EXPECT_EQ(titles(), Titles{});
    {
        // The test expects that while other exists, open_db and the app's list both use other's
        // data folder, so only the game added there is listed; once the block ends, the first
        // library is back.
        TempHome other;
        auto db = commands::open_db().value();
        ASSERT_TRUE(library::insert_game_full(db, (other.root() / "x.nds").string(), System::Ds, "Ailleurs",
                                              std::nullopt, std::nullopt, std::nullopt));
        EXPECT_EQ(titles(), Titles{"Ailleurs"});
    }
    // Unhiding in the first library brings back its renamed game.
    f.set(id, "hidden = 0");
    EXPECT_EQ(titles(), Titles{"Encore"});
}

TEST(LibraryCommands, HidingAndMetadataFlags) {
    Fixture f;
    auto a = f.add("A"), b = f.add("B"), c = f.add("C");
    // unhide_all_games answers how many rows it unhid: none here, three at the end.
    EXPECT_EQ(f.call("unhide_all_games"), 0);
    for (auto id : {a, b, c}) {
        f.call("hide_game", {{"gameId", id}});
        // The flag is set by SQL so that reset_metadata has something to clear.
        f.set(id, "metadata_checked = 1");
    }
    EXPECT_EQ(f.call("list_games"), Json::array());
    // A game id resets only that game; a null id resets every game, hidden ones included, since
    // all three are hidden here.
    f.call("reset_metadata", {{"gameId", b}});
    EXPECT_TRUE(f.game(a).metadata_checked);
    EXPECT_FALSE(f.game(b).metadata_checked);
    f.call("reset_metadata", {{"gameId", nullptr}});
    EXPECT_FALSE(f.game(a).metadata_checked);
    EXPECT_FALSE(f.game(c).metadata_checked);
    EXPECT_EQ(f.call("unhide_all_games"), 3);
    EXPECT_EQ(f.call("list_games").size(), 3u);
}

TEST(LibraryCommands, CleanupRemovesVisibleMissingGamesOnly) {
    Fixture f;
    auto present = f.add("Present");
    auto gone = f.add("Gone", System::Ds, false);
    auto hidden_gone = f.add("Hidden", System::Ds, false);
    f.set(hidden_gone, "hidden = 1");
    // A session for the game that will be deleted, so the day totals can show it survives.
    f.session(gone, library::now_secs() - 100, 50);

    // Only the visible game without a file is deleted: present keeps its file, and hidden_gone
    // stays but is flagged missing.
    EXPECT_EQ(f.call("cleanup_missing"), 1);
    EXPECT_FALSE(library::get_game(f.db, gone).value().has_value());
    EXPECT_TRUE(f.game(hidden_gone).missing);
    EXPECT_FALSE(f.game(present).missing);
    auto days = f.call("playtime_by_day");
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0][1], 50);  // a deleted game's sessions still count
}

TEST(LibraryCommands, SessionsAndPlayTimePerDay) {
    Fixture f;
    auto id = f.add("Game");
    auto now = library::now_secs();
    // Starts at second 1000 of 1970-01-01 with lengths 0..24, which total 300 seconds on that day.
    for (int i = 0; i < 25; ++i) f.session(id, 1000 + i, i);
    // At most 20 sessions, newest first: the first starts at 1024 with 24 secs and the twentieth
    // at 1005, so starts 1000..1004 are left out.
    auto sessions = f.call("game_sessions", {{"gameId", id}});
    ASSERT_EQ(sessions.size(), 20u);
    EXPECT_EQ(sessions[0], Json({{"started_at", 1024}, {"secs", 24}}));
    EXPECT_EQ(sessions[19]["started_at"], 1005);

    // Start of the current day, taking days as whole 86,400-second spans from the epoch.
    auto today = now - now % 86'400;
    f.session(id, today, 10);
    f.session(id, today + 1, 20);
    f.session(id, now - 86'400 - 100, 7);        // yesterday, outside a one-day window
    f.session(id, now - 2'592'000 - 100, 1000);  // just before the default window

    // No days, null days and 30 must all give the 2,592,000-second window; it holds yesterday's 7
    // and today's 10 + 20 = 30, in day order, each keyed by a ten-character date such as
    // "1970-01-01".
    auto default_window = f.call("playtime_by_day", {{"days", nullptr}});
    EXPECT_EQ(default_window, f.call("playtime_by_day"));
    EXPECT_EQ(default_window, f.call("playtime_by_day", {{"days", 30}}));
    ASSERT_EQ(default_window.size(), 2u);
    EXPECT_EQ(default_window[1][1], 30);
    EXPECT_EQ(default_window[1][0].get<std::string>().size(), 10u);

    // A one-day window keeps only today's 30 seconds.
    auto one_day = f.call("playtime_by_day", {{"days", 1}});
    ASSERT_EQ(one_day.size(), 1u);
    EXPECT_EQ(one_day[0][1], 30);

    // Day counts whose span leaves the 64-bit range: the window saturates instead of overflowing.
    auto everything = f.call("playtime_by_day", {{"days", INT64_MAX}});
    // Four days: 1970-01-01 with 300, the day of the 1000-second session, yesterday and today.
    EXPECT_EQ(everything.size(), 4u);
    EXPECT_EQ(everything[0], Json({"1970-01-01", 300}));
    // A negative day count gives an empty window rather than an error.
    EXPECT_EQ(f.call("playtime_by_day", {{"days", INT64_MIN}}), Json::array());
    EXPECT_EQ(f.call("playtime_by_day", {{"days", -1}}), Json::array());
}

TEST(LibraryCommands, StatisticsOverVisibleGames) {
    Fixture f;
    EXPECT_EQ(f.call("library_stats"), Json::parse(R"({"total":0,"favorites":0,"missing":0,"play_time_secs":0,
        "total_size_bytes":0,"by_system":[],"top_played":[],"time_by_system":[]})"));

    const std::pair<const char*, int> played[] = {{"G1", 10}, {"G2", 70}, {"G3", 30}, {"G4", 70},
                                                  {"G5", 5},  {"G6", 50}, {"G7", 20}};
    // Seven ps2 games whose play times sum to 10 + 70 + 30 + 70 + 5 + 50 + 20 = 255 seconds.
    for (auto [title, secs] : played) f.set(f.add(title, System::Ps2), "play_time_secs = " + std::to_string(secs));
    auto never = f.add("Never", System::Gba);
    // A missing favourite still counts in the totals and the size.
    f.set(never, "favorite = 1, size_bytes = 1000, missing = 1");
    auto hidden = f.add("Hidden", System::Ds);
    // The hidden game's 999 seconds and 5 bytes must stay out of every figure.
    f.set(hidden, "hidden = 1, play_time_secs = 999, size_bytes = 5");

    auto stats = f.call("library_stats");
    // total 8 is the seven ps2 games plus Never; top_played keeps the five longest in descending
    // order, with the 70-second tie listing G2 before G4; gba comes before ps2 and keeps its zero
    // time.
    EXPECT_EQ(stats, Json::parse(R"({"total":8,"favorites":1,"missing":1,"play_time_secs":255,
        "total_size_bytes":1000,"by_system":[["gba",1],["ps2",7]],
        "top_played":[["G2",70],["G4",70],["G6",50],["G3",30],["G7",20]],
        "time_by_system":[["gba",0],["ps2",255]]})"));
}

TEST(LibraryCommands, DuplicatesGroupBySystemAndIdOrSortKey) {
    Fixture f;
    // Two ps2 games share serial SLUS-1; a game id groups them whatever their titles.
    auto serial_a = f.add("Zeta", System::Ps2, true, "SLUS-1");
    auto serial_b = f.add("Alpha", System::Ps2, true, "SLUS-1");
    f.add("Other serial", System::Ps2, true, "SLUS-2");
    // "The Legend" and "legend" on gba, both without a game id, are expected to share a title key.
    auto legend = f.add("The Legend", System::Gba);
    auto plain = f.add("legend", System::Gba);
    f.add("Legend", System::Ds);                        // another system
    f.add("Legend", System::Gba, true, "AGB-1");        // has a game id
    f.set(f.add("LEGEND", System::Gba), "hidden = 1");  // hidden
    // An empty game id is treated like none, so this game groups with "empty id" by title.
    f.add("Empty id", System::Gba, true, "");
    f.add("empty id", System::Gba);

    auto groups = f.call("find_duplicates");
    // Three groups: the SLUS-1 pair, the two empty-id games and the two legend games; single games
    // form no group.
    ASSERT_EQ(groups.size(), 3u);
    auto ids = [](const Json& group) {
        std::vector<std::int64_t> out;
        for (const auto& game : group) out.push_back(game["id"]);
        return out;
    };
    EXPECT_EQ(ids(groups[0]), (std::vector<std::int64_t>{serial_b, serial_a}));  // "id:" keys first, list order inside
    EXPECT_EQ(groups[1].size(), 2u);  // the two "empty id" games share a title key
    // "legend" is listed before "The Legend" inside its group.
    EXPECT_EQ(ids(groups[2]), (std::vector<std::int64_t>{plain, legend}));
}

TEST(LibraryCommands, ListSystemsDescribesTheTable) {
    Fixture f;
    auto systems = f.call("list_systems");
    // Systems come in table order; the test pins index 4 in full and a few flags by position.
    ASSERT_EQ(systems.size(), 29u);
    EXPECT_EQ(systems[4], Json::parse(R"({"id":"ps2","label":"PlayStation 2","emulator":"PCSX2","extensions":[],
        "can_install":true,"experimental":false,"download_page":"https://pcsx2.net/downloads","display_cli":false,
        "bios_files":["scph|bios|rom"]})"));
    // Counts flags over every entry: exactly one system, the first, has display_cli, and 17 can be
    // installed.
    int display_cli = 0, can_install = 0;
    for (const auto& s : systems) {
        display_cli += s["display_cli"].get<bool>();
        can_install += s["can_install"].get<bool>();
    }
    EXPECT_EQ(display_cli, 1);
    EXPECT_TRUE(systems[0]["display_cli"].get<bool>());
    EXPECT_EQ(can_install, 17);
    EXPECT_FALSE(systems[0]["can_install"].get<bool>());
    EXPECT_FALSE(systems[2]["can_install"].get<bool>());
    EXPECT_TRUE(systems[1]["can_install"].get<bool>());
    EXPECT_TRUE(systems[8]["experimental"].get<bool>());
}

TEST(LibraryCommands, DatabaseErrorsReachTheCaller) {
    Fixture f;
    auto id = f.add("Game");
    // Text that is not a number in an integer column makes reading the row fail.
    f.set(id, "play_count = 'lots'");
    // Each of these commands reads every visible row, so each must fail with a message naming the
    // bad column.
    for (const char* command : {"list_games", "library_stats", "find_duplicates"}) {
        auto answer = f.app.call(command);
        ASSERT_FALSE(answer) << command;
        EXPECT_NE(answer.error().find("play_count"), std::string::npos) << answer.error();
    }
}

}  // namespace
