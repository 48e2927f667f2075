/*
 * Tests the title helpers and tag normalization. clean_title strips bracketed tags, underscores
 * and stray separators, and sort_key lower-cases by full Unicode rules and drops one leading
 * article. normalize_tags trims, deduplicates ignoring ASCII case, cuts long tags and caps their
 * number. One test builds Turkish and French locales with localedef and checks that none of these
 * results change with the process locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "library.h"
#include "temp_home.h"
#include "title.h"

namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(Title, CleanTitleDropsTagsAndSeparators) {
    // Paired brackets go with their contents, nested ones included. A stray closing bracket drops
    // alone, and an unmatched opening one takes the rest of the string. A string made only of tags
    // is trimmed but kept rather than emptied.
    const Case cases[] = {
        {"Star_Pilot_Zero (World) [!]", "Star Pilot Zero"},
        {"Block Drop (USA) (Rev 1)", "Block Drop"},
        {"Game [b] (Hack) - Extra", "Game - Extra"},
        {"  Foo,  Bar - ", "Foo, Bar"},
        {"(USA)", "(USA)"},
        {"  [!] (E)  ", "[!] (E)"},
        {"   ", ""},
        {"", ""},
        {"A (B (C) D) E", "A E"},
        {"Foo) Bar", "Foo Bar"},
        {"Foo (Bar", "Foo"},
        {"Foo ]Bar[ Baz", "Foo Bar"},
        {"__Zelda__", "Zelda"},
        {"Pok\u00e9mon\u00a0\u2003Rouge\t(F)", "Pok\u00e9mon Rouge"},  // no-break and em spaces
        {"-,- Title -,-", "Title"},
        {"Half-Life", "Half-Life"},
    };
    // The input is printed in brackets so a failure shows its leading and trailing spaces.
    for (const auto& c : cases) EXPECT_EQ(title::clean_title(c.input), c.expected) << "[" << c.input << "]";
}

// Only the, les, la, le and a followed by a space count as articles, and only one is dropped: The
// The keeps its second word, An stays, and after THE with two spaces the second space stays.
TEST(Title, SortKeyLowerCasesAndDropsOneArticle) {
    const Case cases[] = {
        {"The Legend", "legend"},
        {"Les Mondes", "mondes"},
        {"La Bamba", "bamba"},
        {"Le Monde", "monde"},
        {"A Boy", "boy"},
        {"Theme", "theme"},
        {"The The", "the"},
        {"a ", ""},
        {"A", "a"},
        {"THE  Gap", " gap"},
        {"Lesson", "lesson"},
        {"An Apple", "an apple"},
        {"\u00c9COLE", "\u00e9cole"},                                          // beyond ASCII
        {"\u0130stanbul", "i\u0307stanbul"},                                   // dotted capital I, full Unicode rules
        {"IRON", "iron"},                                                      // never the dotless i of Turkish
        {"\u03a3\u039f\u03a6\u039f\u03a3", "\u03c3\u03bf\u03c6\u03bf\u03c2"},  // final sigma
    };
    for (const auto& c : cases) EXPECT_EQ(title::sort_key(c.input), c.expected) << "[" << c.input << "]";
}

// GTK sets the process locale from the desktop; a Turkish or French desktop must not change
// titles, keys or tags. The locales are compiled into a temporary folder for the test.
TEST(Title, ResultsDoNotDependOnTheProcessLocale) {
    TempHome home;
    auto locales = home.root() / "locales";
    std::filesystem::create_directories(locales);
    // The current locale is copied into a string first, because later setlocale calls may
    // overwrite the buffer it returns.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    setenv("LOCPATH", locales.c_str(), 1);
    for (const char* name : {"tr_TR", "fr_FR"}) {
        std::string command = "localedef -i " + std::string(name) + " -f UTF-8 " +
                              (locales / (std::string(name) + ".UTF-8")).string() + " >/dev/null 2>&1";
        // A locale that cannot be built or selected counts as a failure, but the other locale is
        // still tried.
        if (std::system(command.c_str()) != 0 || !std::setlocale(LC_ALL, (std::string(name) + ".UTF-8").c_str())) {
            ADD_FAILURE() << "cannot build locale " << name << " (package locales)";
            continue;
        }
        EXPECT_EQ(title::sort_key("THE ISLAND"), "island") << name;
        EXPECT_EQ(title::sort_key("Ink"), "ink") << name;
        EXPECT_EQ(title::clean_title("Ice_Climber\u00a0(Japan)"), "Ice Climber") << name;
        EXPECT_EQ(library::normalize_tags({"Indie", "INDIE", "indie ", "Idle"}),
                  (std::vector<std::string>{"Indie", "Idle"}))
            << name;
    }
    // Restoring the locale and LOCPATH keeps later tests in this process unaffected.
    std::setlocale(LC_ALL, previous.c_str());
    unsetenv("LOCPATH");
}

TEST(Tags, NormalizeTrimsDeduplicatesAndCuts) {
    struct TagCase {
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    // Tags are cut to 32 characters, so forty x's become thirty-two.
    std::string forty(40, 'x');
    std::string thirty_two(32, 'x');
    std::vector<std::string> twenty_five;
    for (int i = 0; i < 25; ++i) twenty_five.push_back("tag" + std::to_string(i));
    // Tags made only of Unicode spaces drop out as empty. The cut counts characters: 40 e's plus
    // two é become 32 e's, while 31 e's plus two é keep 31 e's and one é.
    const TagCase cases[] = {
        {{" RPG ", "rpg", "", "Co-op"}, {"RPG", "Co-op"}},
        {{"\u00c9", "\u00e9"}, {"\u00c9", "\u00e9"}},  // only ASCII letters fold
        {{forty}, {thirty_two}},
        // the second tag is compared uncut with the kept (cut) one, so both stay
        {{forty, forty}, {thirty_two, thirty_two}},
        {{"\u00a0\u2003", "\t"}, {}},
        {{std::string(40, 'e') + "\u00e9\u00e9"}, {std::string(32, 'e')}},
        {{std::string(31, 'e') + "\u00e9\u00e9"}, {std::string(31, 'e') + "\u00e9"}},  // characters, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(library::normalize_tags(c.input), c.expected);
    // Only the first 20 of the 25 tags are kept, in input order, tag0 through tag19.
    auto kept = library::normalize_tags(twenty_five);
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front(), "tag0");
    EXPECT_EQ(kept.back(), "tag19");
}

}  // namespace
