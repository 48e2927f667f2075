// The game list written straight as text must be the very answer the list of `Game` records
// gives once serialised: compared here on hostile rows, and through kestrova-cmd.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "library.h"
#include "library_json.h"
#include "temp_home.h"
#include "util/json.h"

namespace {

using engines::types::System;

// What list_games answered before the text writer: the records, serialised.
Result<std::string> serialised_records(sqlite::Database& db) {
    // TRY passes a read error on as this function's error, so the two paths can also be compared
    // when reading fails.
    auto games = TRY(library::list_games(db));
    return jsonutil::compact(Json(games));
}

// Both paths must succeed or both fail; then the texts, or the error messages, must be equal.
void expect_same_answer(sqlite::Database& db) {
    auto records = serialised_records(db);
    auto written = library::list_games_json(db);
    // On a mismatch, prints the error of whichever side failed.
    ASSERT_EQ(records.has_value(), written.has_value()) << (records ? written.error() : records.error());
    if (records)
        EXPECT_EQ(*written, *records);
    else
        EXPECT_EQ(written.error(), records.error());
}

struct Library {
    TempHome home;
    sqlite::Database db = commands::open_db().value();

    // The caller picks the path, which must be new for the insert to add a row; the new id is read
    // back as the highest.
    std::int64_t add(const std::string& path, const std::string& title) {
        EXPECT_TRUE(library::insert_game_full(db, path, System::Gba, title, std::nullopt, std::nullopt, std::nullopt));
        auto statement = db.prepare("SELECT max(id) FROM games").value();
        EXPECT_TRUE(statement.step().value());
        return statement.row().i64(0).value();
    }
    // Values are bound as parameters, while the assignment and id are formatted into the SQL.
    void set(std::int64_t id, const std::string& assignment, std::initializer_list<sqlite::Param> params = {}) {
        auto done = db.execute(fmt::format("UPDATE games SET {} WHERE id = {}", assignment, id), params);
        ASSERT_TRUE(done) << assignment << ": " << done.error();
    }
};

TEST(LibraryJson, EmptyLibraryAnswersAnEmptyList) {
    Library lib;
    EXPECT_EQ(library::list_games_json(lib.db).value(), "[]");
    expect_same_answer(lib.db);
}

TEST(LibraryJson, HostileRowsAreWrittenAsTheRecordsSerialise) {
    Library lib;
    std::string controls;
    // Every control character from 1 to 0x1f.
    for (char c = 1; c < 0x20; ++c) controls += c;
    const std::string long_name(500, 'x');
    const std::string titles[] = {
        "<b>\"Quoted\" & 'apos'</b><script>alert(1)</script>",
        "C:\\games\\x \\u0041 /slash/",
        controls + "\x7f end",
        std::string("nul\0inside", 10),
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 \xe2\x80\x8f\xe2\x80\xae mixed",  // RTL
                                                                                                             // marks
        "emoji \xf0\x9f\x8e\xae\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xe2\x80\xa8 line sep",
        long_name,
        "abc",
        "ABC",
        "Abc",  // equal ignoring case: the statement's own order
        "",
    };
    std::vector<std::int64_t> ids;
    // The index in each path keeps paths unique even for the empty title.
    for (std::size_t i = 0; i < std::size(titles); ++i)
        ids.push_back(lib.add(fmt::format("/games/{}/{}.gba", i, titles[i]), titles[i]));

    // Every optional column present, at the edges of its range.
    lib.set(ids[0],
            "cover_path = ?1, metadata_checked = 2, favorite = -1, play_count = ?2, play_time_secs = ?3, "
            "last_played = -5, added_at = 0, kind = 'wii', game_id = ?4, size_bytes = ?2, missing = 1, "
            "title_locked = 7, rating = 5, notes = ?5, launch_args = ?6, year = ?3, genres = ?7, "
            "developer = '', summary = ?8, resolution = '4k'",
            {"/covers/\"1\".png", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
             "SLUS_123.45", "line 1\nline 2\r\n\ttab", "--fullscreen \"a b\" \\", "RPG, Action",
             long_name + "\xc3\xa9"});
    // Tags as stored by the program, by hand, or damaged: each reads as a list or as none.
    const char* tags[] = {
        R"(["RPG","Co-op"])",
        " [ \"a\\u00e9\\\"b\" , \"\\/x\", \"\\u0000\\u001f\" ] \n",
        R"(["\ud83c\udfae","a","a"])",
        R"(["\ud800"])",  // a lone surrogate does not parse
        "a,b",
        "[1,2]",
        R"({"a":1})",
        "[]",
        "",
        R"(["a"] x)",
    };
    // tags[i] goes to game i + 1, so the last case lands on the game hidden below and never
    // reaches the listing.
    for (std::size_t i = 0; i < std::size(tags); ++i) lib.set(ids[i + 1], "tags = ?1", {tags[i]});
    lib.set(ids.back(), "hidden = 1");

    auto written = library::list_games_json(lib.db);
    ASSERT_TRUE(written) << written.error();
    // Eleven titles with one hidden leave ten games in the parsed array.
    EXPECT_EQ(jsonutil::parse_strict(*written)->size(), std::size(titles) - 1);  // the hidden game left out
    expect_same_answer(lib.db);
}

TEST(LibraryJson, RowsThatCannotBeReadFailTheSameWay) {
    Library lib;
    // Each assignment makes one column of the second row unreadable, while the first row stays
    // readable.
    const char* assignments[] = {
        "title = x'414243'",                // a blob
        "title = CAST(x'41ff42' AS TEXT)",  // text that is not UTF-8
        "cover_path = CAST(x'c3' AS TEXT)",
        "tags = CAST(x'5b22ff225d' AS TEXT)",  // ["\xff"]
        "tags = x'00'",
        "play_count = 1.5",
        "missing = 'yes'",
        "size_bytes = 'big'",
        "summary = x'00'",
    };
    for (const char* assignment : assignments) {
        SCOPED_TRACE(assignment);
        lib.add("/games/ok.gba", "Fine");
        auto id = lib.add("/games/bad.gba", "Bad");
        lib.set(id, assignment);
        // One bad row fails the whole listing, and both paths must report the same error.
        ASSERT_FALSE(library::list_games_json(lib.db));
        expect_same_answer(lib.db);
        // Cleared so the next case can reuse the same two paths as new rows.
        ASSERT_TRUE(lib.db.exec_batch("DELETE FROM games"));
    }
}

TEST(LibraryJson, KestrovaCmdPrintsTheWrittenText) {
    Library lib;
    // Three games whose titles hold quotes and a newline, each with one tag.
    for (int i = 0; i < 3; ++i)
        lib.set(lib.add(fmt::format("/games/{}.gba", i), fmt::format("Game \"{}\"\n", i)), "tags = '[\"x\"]'");
    auto out = lib.home.root() / "out.txt";
    // Runs the built command tool through the shell, sending its output to a file in the temporary
    // home.
    std::string command = fmt::format("{} list_games >'{}'", KESTROVA_CMD, out.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The printed text is the serialised records followed by one newline.
    EXPECT_EQ(read_file(out), serialised_records(lib.db).value() + "\n");
}

}  // namespace
