/*
 * Checks how the game library is written out and read back in. csv_escape and to_csv write one row
 * per Game. to_export_json writes every field as JSON, and parse_export reads that JSON back,
 * either as objects with named keys or as positional arrays. sample_game gives a record with set
 * optionals, a quote, a comma and a negative play time, so a round trip can be compared with
 * Game's operator==. Import must refuse the whole file on any fault, with an error that names the
 * field and the element index.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "library_transfer.h"

using library::Game;

namespace {

// The title and path need escaping in CSV. play_time_secs is negative to show it is written as
// given. cover_path, notes and year stay unset here.
Game sample_game() {
    Game game;
    game.id = 7;
    game.path = "/games/Star, Pilot.iso";
    game.system = "gamecube_wii";
    game.title = "Star \"Pilot\"";
    game.kind = "gc";
    game.game_id = "GSPE01";
    game.favorite = true;
    game.rating = 4;
    game.play_count = 3;
    game.play_time_secs = -1;
    game.size_bytes = 1459978240;
    game.tags = {"RPG", "Co-op"};
    return game;
}

// Only a comma, a double quote or a line feed forces quoting; a carriage return passes through
// bare. Quotes inside a field are doubled, so the one-character field made of a quote becomes four
// characters: an opening quote, two quotes and a closing quote.
TEST(Csv, EscapeQuotesOnlyCommaQuoteAndLineFeed) {
    struct Case {
        std::string field, expected;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "carriage\rreturn"},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(library::csv_escape(c.field), c.expected) << c.field;
}

// The header is written even for an empty list. Fields left unset give empty cells, booleans print
// as true or false, and tags are joined with ';' before the joined text is escaped as one cell, so
// {"a,b", "c"} becomes a single quoted cell a,b;c.
TEST(Csv, OneLinePerGameUnderTheFixedHeader) {
    const std::string header =
        "title,system,kind,game_id,favorite,rating,play_count,play_time_secs,size_bytes,year,genres,developer,tags,"
        "path\n";
    EXPECT_EQ(library::to_csv({}), header);

    Game bare;
    bare.title = "Bare";
    bare.system = "ds";
    bare.path = "/g/bare.nds";
    Game with_comma_tag = bare;
    with_comma_tag.tags = {"a,b", "c"};
    // kind and game_id come from file contents and import files: quoted like any free text
    Game hostile = bare;
    hostile.kind = "iso,evil";
    hostile.game_id = "X\"1\nY";
    EXPECT_EQ(library::to_csv({sample_game(), bare, with_comma_tag, hostile}),
              header +
                  "\"Star \"\"Pilot\"\"\",gamecube_wii,gc,GSPE01,true,4,3,-1,1459978240,,,,RPG;Co-op,"
                  "\"/games/Star, Pilot.iso\"\n"
                  "Bare,ds,,,false,0,0,0,,,,,,/g/bare.nds\n"
                  "Bare,ds,,,false,0,0,0,,,,,\"a,b;c\",/g/bare.nds\n"
                  "Bare,ds,\"iso,evil\",\"X\"\"1\nY\",false,0,0,0,,,,,,/g/bare.nds\n");
}

// Keys must appear in the listed order, the same order the positional array form uses. The loop
// searches each key only from where the previous one was found, so a key out of order is not
// found.
TEST(ExportJson, WritesEveryKeyInRecordOrderAndReadsBack) {
    EXPECT_EQ(library::to_export_json({}), "[]");
    Game game = sample_game();
    game.notes = "note";
    game.year = 2003;
    std::string text = library::to_export_json({game});
    // Pins the layout: two-space indentation, one key per line, and id as the first key.
    EXPECT_EQ(text.substr(0, 22), "[\n  {\n    \"id\": 7,\n   ");
    const char* keys[] = {
        "id",         "path",           "system",      "title",     "cover_path", "metadata_checked", "favorite",
        "play_count", "play_time_secs", "last_played", "added_at",  "kind",       "game_id",          "size_bytes",
        "missing",    "title_locked",   "rating",      "notes",     "tags",       "launch_args",      "year",
        "genres",     "developer",      "summary",     "resolution"};
    std::size_t position = 0;
    for (const char* key : keys) {
        auto found = text.find(fmt::format("\"{}\":", key), position);
        ASSERT_NE(found, std::string::npos) << key;
        position = found;
    }
    // An unset optional is written as an explicit null rather than left out.
    EXPECT_NE(text.find("\"cover_path\": null"), std::string::npos);
    EXPECT_EQ(text.back(), ']');
    auto back = library::parse_export(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), game);
}

// An object may carry unknown keys, which are skipped. A positional array may stop after its sixth
// value, metadata_checked, and the rest take defaults. The third record fills all 25 slots in the
// export's key order, so its tenth value, 99, is last_played.
TEST(ImportReading, AcceptsObjectsAndArraysWithDefaults) {
    auto parsed = library::parse_export(R"( [
        {"id": 1, "path": "/a.nds", "system": "ds", "title": "A", "metadata_checked": false, "unknown": {"x": 1}},
        [2, "/b.gba", "gba", "B", null, true],
        [3, "/c.gba", "gba", "C", "/c.png", false, true, 4, 50, 99, 10, "k", "id", 12, false, true, 5, "n", ["t"],
         "-x", 1999, "g", "d", "s", "720p"]
    ] )");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 3u);
    const Game& a = (*parsed)[0];
    EXPECT_EQ(a.path, "/a.nds");
    EXPECT_EQ(a.cover_path, std::nullopt);
    EXPECT_EQ(a.play_count, 0);
    EXPECT_TRUE(a.tags.empty());
    EXPECT_TRUE((*parsed)[1].metadata_checked);
    EXPECT_FALSE((*parsed)[1].favorite);
    const Game& c = (*parsed)[2];
    EXPECT_EQ(c.cover_path, "/c.png");
    EXPECT_EQ(c.last_played, 99);
    EXPECT_EQ(c.tags, std::vector<std::string>{"t"});
    EXPECT_EQ(c.resolution, "720p");
}

// error_part is matched as a substring. Required object keys include id and metadata_checked.
// Types are strict: a string, a float, or 9223372036854775808 (one past the i64 maximum) for
// rating fails, and so do 1 or null for a bool and null for tags. Elements count from 0, so the
// stray 5 after one good record is reported at element 1. Positional records of 5 or 26 values are
// refused.
TEST(ImportReading, RejectsTheWholeFileOnAnyProblem) {
    const std::string good = R"("id": 1, "path": "/a", "system": "ds", "title": "A", "metadata_checked": false)";
    struct Case {
        std::string text;
        std::string error_part;
    } cases[] = {
        {"{" + good + "}", "expected a sequence"},
        {"[{" + good + "}] x", "parse error"},
        {"[{" + good + "}][]", "parse error"},
        {R"([{"id": 1, "path": "/a", "system": "ds", "title": "A"}])", "missing field `metadata_checked` at element 0"},
        {R"([{"path": "/a", "system": "ds", "title": "A", "metadata_checked": false}])", "missing field `id`"},
        {"[{" + good + R"(, "title": "B"}])", "duplicate field `title`"},
        {"[{" + good + R"(, "rating": "5"}])", "field `rating`: invalid type: string \"5\", expected i64"},
        {"[{" + good + R"(, "rating": 5.0}])", "expected i64"},
        {"[{" + good + R"(, "rating": 9223372036854775808}])", "expected i64"},
        {"[{" + good + R"(, "favorite": 1}])", "expected a boolean"},
        {"[{" + good + R"(, "favorite": null}])", "expected a boolean"},
        {"[{" + good + R"(, "tags": null}])", "expected a sequence"},
        {"[{" + good + R"(, "tags": [1]}])", "expected a string"},
        {"[{" + good + R"(, "notes": 3}])", "expected a string"},
        {"[{" + good + "}, 5]", "at element 1"},
        {R"([[1, "/a", "ds", "A", null]])", "invalid length 5"},
        {R"([[1, "/a", "ds", "A", null, false, false, 0, 0, null, 0, null, null, null, false, false, 0, null, [],
             null, null, null, null, null, null, "extra"]])",
         "invalid length 26"},
        {"", "parse error"},
        // A syntax error anywhere wins over a bad record before it.
        {R"([{"id": 1}, {"id": 2, "id": 3}])", "duplicate field `id`"},
        {R"([{"id": 1}, x])", "parse error"},
        {R"({"a": [1, 2]} x)", "parse error"},
        {R"([[1, "/a", "ds", "A", null, false, {"k": 1, "k": 2}]])", "duplicate field `k`"},
        {std::string("[]\0[]", 5), "parse error at line 1, column 3"},
        // Nesting deeper than an export's three levels is refused where it opens, whatever follows.
        {std::string(100'000, '['), "imbrication de plus de 3 niveaux à l'élément 0"},
        {"[{" + good + ", \"tags\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}]",
         "imbrication de plus de 3 niveaux à l'élément 0"},
        {"[{" + good + "}, {" + good + R"(, "unknown": {"x": [1]}}])",
         "imbrication de plus de 3 niveaux à l'élément 1"},
        {R"({"a": [[[1]]]})", "imbrication de plus de 3 niveaux"},
    };
    for (const auto& c : cases) {
        auto parsed = library::parse_export(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.text << " -> " << parsed.error();
    }
}

// Inputs on which the fast parser alone would answer differently from a whole-document read.
TEST(ImportReading, AnswersAsAWholeDocumentRead) {
    // Each case starts from head and adds only its trailing fields. second shows that an odd
    // number in one record leaves the next record readable.
    const std::string head = R"([{"id": 1, "path": "/a", "system": "ds", "title": "A", "metadata_checked": false)";
    const std::string second = R"({"id": 2, "path": "/b", "system": "ds", "title": "B", "metadata_checked": false)";
    struct Case {
        std::string text;
        std::size_t records = 0;  // when no error is expected
        std::string error_part;
    } cases[] = {
        {"\xEF\xBB\xBF" + head + "}]", 1, ""},
        {"\xEF\xBB[]", 0, "parse error"},
        {head + R"(, "notes": "\udc00"}])", 0, "surrogate"},
        {head + R"(, "notes": "\ud83c"}])", 0, "surrogate"},
        {head + ", \"notes\": \"\xC3\"}]", 0, "parse error"},
        {head + R"(, "rating": 0E111}])", 0,
         "field `rating`: invalid type: floating point `0.0`, expected i64 at element 0"},
        {head + R"(, "rating": 18446744073709551616}])", 0, "floating point `1.8446744073709552e+19`"},
        {head + R"(, "rating": -0}])", 1, ""},
        // Numbers that RapidJSON alone refuses, or reads through undefined behaviour.
        {head + R"(, "x": 0e999}, )" + second + "}]", 2, ""},
        {head + R"(, "x": 0.0000000001e-2147483639}])", 1, ""},
        {head + R"(, "x": 1e400}])", 0, "number overflow"},
        // A duplicate key before a NUL byte is what a whole-document read meets first.
        {std::string(R"([{"k": 1, "k": 2}])") + std::string(1, '\0'), 0, "duplicate field `k`"},
    };
    // 0E111 reads as floating point 0.0, so it is not an i64. 18446744073709551616 becomes the
    // float 1.8446744073709552e+19, while -0 stays an integer. An unknown field holding 0e999, or
    // an exponent near the int limit, is still skipped, but 1e400 fails as an overflow. Lone
    // surrogate escapes and a cut multi-byte character are refused.
    for (const auto& c : cases) {
        auto parsed = library::parse_export(c.text);
        if (c.error_part.empty()) {
            ASSERT_TRUE(parsed) << c.text << " -> " << parsed.error();
            EXPECT_EQ(parsed->size(), c.records) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.text << " -> " << parsed.error();
        }
    }
}

}  // namespace
