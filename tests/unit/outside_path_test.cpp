/*
 * Pins outside_path's two readings of a path text. split is strict: it refuses empty text, '.',
 * '..', repeated slashes, NUL and other control characters. split_path reads a text as the system
 * does, folding '.' and repeated slashes and accepting control bytes and non-UTF-8 names. It still
 * refuses empty text, a text naming nothing, '..' and NUL. Errors quote the whole text through
 * visible(), which shows control bytes as \xNN escapes.
 */
#include <gtest/gtest.h>

#include "util/outside_path.h"

namespace {

using namespace std::string_literals;

// A text and the names it must give.
struct SplitCase {
    std::string text;
    // True when the text starts with '/'.
    bool absolute;
    // True when the text ends with a slash or, for split_path, with a trailing '/.'.
    bool folder;
    // Path elements in order without separators; empty for the root.
    std::vector<std::string> names;
};

// Checks each case against one way of splitting.
template <class Split>
void expect_names(const Split& split, std::initializer_list<SplitCase> cases) {
    for (const auto& c : cases) {
        auto names = split(c.text);
        ASSERT_TRUE(names.has_value()) << outside_path::visible(c.text) << ": " << names.error();
        EXPECT_EQ(names->absolute, c.absolute) << outside_path::visible(c.text);
        EXPECT_EQ(names->names_folder, c.folder) << outside_path::visible(c.text);
        EXPECT_EQ(names->names, c.names) << outside_path::visible(c.text);
    }
}

// Each text must fail, and its error must not carry a raw NUL, since visible() escapes control
// bytes.
TEST(OutsidePath, TextsThatNameOtherPlacesThanTheySeemAreRefused) {
    const std::string refused[] = {
        "",
        "..\0"s,
        "/home/u/GC/..\0/..\0/etc/x"s,
        "/home/u/GC/USA/card.raw\0x"s,
        "a/\x01/b",
        "a\x7f",
        "a\nb",
        "/a/../b",
        "..",
        "a/./b",
        ".",
        "./",
        "a//b",
    };
    for (const auto& text : refused) {
        auto names = outside_path::split(text);
        EXPECT_FALSE(names.has_value()) << outside_path::visible(text);
        if (!names) {
            EXPECT_EQ(names.error().find('\0'), std::string::npos) << names.error();
        }
    }
}

// Names that only start or end with dots are ordinary. to_path rebuilds the path without the
// folder's trailing slash, so a/b/ gives a/b.
TEST(OutsidePath, PlainTextsGiveTheirNames) {
    expect_names(outside_path::split, {
                                          {"/", true, false, {}},
                                          {"/a/b.sav", true, false, {"a", "b.sav"}},
                                          {"lib/libmgba.so", false, false, {"lib", "libmgba.so"}},
                                          {"mgba-qt/", false, true, {"mgba-qt"}},
                                          {"..a/b..", false, false, {"..a", "b.."}},
                                          {"/Jeux/Pokémon Noir.nds", true, false, {"Jeux", "Pokémon Noir.nds"}},
                                      });
    EXPECT_EQ(outside_path::to_path(*outside_path::split("/a/b")), std::filesystem::path("/a/b"));
    EXPECT_EQ(outside_path::to_path(*outside_path::split("a/b/")), std::filesystem::path("a/b"));
}

// The path form reads a text as open() does: what names the same place gives the same names.
TEST(OutsidePath, PathsAreSplitAsTheSystemReadsThem) {
    expect_names(outside_path::split_path,
                 {
                     {"/", true, false, {}},
                     {"//./", true, false, {}},
                     {"/a/b.sav", true, false, {"a", "b.sav"}},
                     {"//a//b.sav", true, false, {"a", "b.sav"}},
                     {"/a/./b.sav", true, false, {"a", "b.sav"}},
                     {"./a/.//b", false, false, {"a", "b"}},
                     {"/a/b/", true, true, {"a", "b"}},
                     {"/a/b/.", true, true, {"a", "b"}},
                     {"/a/b//./", true, true, {"a", "b"}},
                     {"/Card\tA/x\ny/\x7f\x01.gci", true, false, {"Card\tA", "x\ny", "\x7f\x01.gci"}},
                     {"/saves/caf\xe9.gci", true, false, {"saves", "caf\xe9.gci"}},
                     {"/..a/b../...", true, false, {"..a", "b..", "..."}},
                 });

    struct Refused {
        std::string text;
        std::string error;
    };
    // The exact texts show '..' caught even after a control byte, and a NUL reported where it
    // stands rather than ending the element.
    const Refused refused[] = {
        {"", "chemin refusé «  » : il est vide"},
        {".", "chemin refusé « . » : il ne nomme rien"},
        {".//./", "chemin refusé « .//./ » : il ne nomme rien"},
        {"/a/../b", "chemin refusé « /a/../b » : il contient l'élément « .. »"},
        {"/a/b/..", "chemin refusé « /a/b/.. » : il contient l'élément « .. »"},
        {"/GC/..\0/..\0/etc/x"s, "chemin refusé « /GC/..\\x00/..\\x00/etc/x » : il contient un caractère nul"},
        {"/GC/card.raw\0x"s, "chemin refusé « /GC/card.raw\\x00x » : il contient un caractère nul"},
        {"/a\t/../b", "chemin refusé « /a\\x09/../b » : il contient l'élément « .. »"},
    };
    for (const auto& c : refused) {
        auto names = outside_path::split_path(c.text);
        ASSERT_FALSE(names.has_value()) << outside_path::visible(c.text);
        EXPECT_EQ(names.error(), c.error);
    }
}

TEST(OutsidePath, ControlCharactersAreShownInErrors) {
    auto names = outside_path::split("GC/..\0/x"s);
    ASSERT_FALSE(names.has_value());
    EXPECT_NE(names.error().find("GC/..\\x00/x"), std::string::npos) << names.error();
}

// The quoted text is the input as given, not the split names.
TEST(OutsidePath, ErrorsQuoteTheWholeText) {
    EXPECT_EQ(outside_path::split("/saves/GC/../x").error(),
              "chemin refusé « /saves/GC/../x » : il contient l'élément « .. »");
    EXPECT_EQ(outside_path::split("/saves//x/").error(), "chemin refusé « /saves//x/ » : il contient un élément vide");
}

}  // namespace
