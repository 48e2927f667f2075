// The backup archive's names, the order of its files and its manifest text.
#include <gtest/gtest.h>

#include "backup.h"
#include "util/text.h"

namespace {

// Seconds are zero-padded to twelve digits so that names sort as text in time order. Negative
// times clamp to zero, and a thirteen-digit time is written in full rather than cut.
TEST(BackupNames, ArchiveNamesSortByTime) {
    EXPECT_EQ(backup::archive_name(1'700'000'000), "backup-001700000000.zip");
    EXPECT_EQ(backup::archive_name(0), "backup-000000000000.zip");
    EXPECT_EQ(backup::archive_name(-5), "backup-000000000000.zip");
    EXPECT_EQ(backup::archive_name(1'234'567'890'123), "backup-1234567890123.zip");
}

// Only a bare file name ending in lowercase ".zip" passes; even ".zip" alone is accepted. Any "/"
// or "\", any "..", a different case of the extension or a trailing slash is refused.
TEST(BackupNames, OnlyPlainZipNamesAreAccepted) {
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"backup-001700000000.zip", true},
        {"mine.zip", true},
        {".zip", true},
        {"", false},
        {"zip", false},
        {"a.ZIP", false},
        {"a.Zip", false},
        {"a.zip.tmp", false},
        {"dir/a.zip", false},
        {"dir\\a.zip", false},
        {"..a.zip", false},
        {"a..b.zip", false},
        {"/etc/x.zip", false},
        {"a.zip/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::safe_name(c.name), c.accepted) << c.name;
}

// A side copy ends in ".kestrova-bak". A temp file starts with a dot and has ".kestrova-tmp-"
// followed either by a bare suffix or by a name then two hyphen-joined numbers. One number alone,
// a non-digit in the numbers or a missing leading dot does not count as a leftover.
TEST(BackupNames, WhatARestoreLeavesIsToldFromSaves) {
    struct Case {
        const char* name;
        bool leftover;
    } cases[] = {
        {"Mario.sav.kestrova-bak", true},
        {"ポポ~0a1b2c3d.kestrova-bak", true},
        {".kestrova-tmp-Xy12Ab", true},
        {".Mario.sav.kestrova-tmp-4242-17", true},
        {"Mario.sav", false},
        {".hidden.sav", false},
        {"Mario.kestrova-bak.sav", false},
        {".Mario.sav.kestrova-tmp-4242", false},
        {".Mario.sav.kestrova-tmp-42a-1", false},
        {"Mario.sav.kestrova-tmp-4242-17", false},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::restore_leftover(c.name), c.leftover) << c.name;
}

TEST(BackupNames, SideCopyNamesFitTheFolder) {
    // A name that fits simply gets ".kestrova-bak" (13 bytes) appended.
    EXPECT_EQ(backup::side_copy_name("Mario.sav", 255), "Mario.sav.kestrova-bak");
    // 242 + 13 = 255 bytes, exactly the limit, so nothing is cut.
    std::string fits(242, 'a');
    EXPECT_EQ(backup::side_copy_name(fits, 255), fits + ".kestrova-bak");

    // Three-byte characters, and two names that differ only past the cut.
    std::string stem;
    // 79 three-byte characters make a 237-byte stem; with one more character and ".sav" the name
    // is 244 bytes, and 257 with the suffix, which is over 255.
    for (int i = 0; i < 79; ++i) stem += "ポ";
    std::string first = stem + "一.sav", second = stem + "二.sav";
    std::string shortened = backup::side_copy_name(first, 255);
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_TRUE(shortened.ends_with(".kestrova-bak")) << shortened;
    // At least 70 whole characters of the stem, 210 bytes, must survive the cut.
    EXPECT_TRUE(shortened.starts_with(stem.substr(0, 3 * 70))) << shortened;
    EXPECT_TRUE(text::is_valid_utf8(shortened)) << "cut between characters";
    // A shortened name must still be seen as a leftover, so a later restore can clean it up.
    EXPECT_TRUE(backup::restore_leftover(shortened));
    EXPECT_EQ(backup::side_copy_name(first, 255), shortened) << "a later restore replaces the same side copy";
    // The two names agree on every byte kept before the cut, so the shortened name must carry
    // something from the rest that tells them apart.
    EXPECT_NE(backup::side_copy_name(second, 255), shortened);
}

TEST(BackupOrder, SortsByComponentsAndDropsEqualPaths) {
    std::vector<std::filesystem::path> paths = {
        "/saves/b.sav", "/saves/a-b.sav", "/saves/a/b.sav",  "/saves//./a/b.sav", "/saves/B.sav",
        "/saves",       "/saves/a",       "/saves/\xff.sav", "/saves/b.sav",
    };
    // "/saves//./a/b.sav" and the repeated "/saves/b.sav" collapse into existing entries, so the
    // nine inputs leave seven paths.
    backup::sort_unique(paths);
    // Names compare as bytes ("B" before "a", 0xff last), a folder before what it holds, and
    // "/saves/a/b.sav" before "/saves/a-b.sav" because "a" is a leading part of "a-b".
    std::vector<std::filesystem::path> expected = {
        "/saves", "/saves/B.sav", "/saves/a", "/saves/a/b.sav", "/saves/a-b.sav", "/saves/b.sav", "/saves/\xff.sav",
    };
    EXPECT_EQ(paths, expected);
}

TEST(BackupManifest, IsWrittenAsIndentedJson) {
    // An empty list is written as "[]" with no line breaks.
    EXPECT_EQ(backup::manifest_text({}), "[]");
    std::string text = backup::manifest_text({{"files/0/a \"b\".sav", "/g/a \"b\".sav"}, {"files/2/é", "/g/é\x01"}});
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"archive\": \"files/0/a \\\"b\\\".sav\",\n"
              "    \"original\": \"/g/a \\\"b\\\".sav\"\n"
              "  },\n"
              "  {\n"
              "    \"archive\": \"files/2/é\",\n"
              "    \"original\": \"/g/é\\u0001\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(*backup::parse_manifest(text),
              (std::vector<backup::ManifestEntry>{{"files/0/a \"b\".sav", "/g/a \"b\".sav"},
                                                  {"files/2/é", "/g/é\x01"}}));
}

// A path's exact bytes are carried only when its text does not say them, and a restore takes a
// path from the manifest only when it is known exactly.
TEST(BackupManifest, CarriesTheExactBytesOfPathsItsTextCannotSay) {
    // manifest_entry fills original_bytes only when the path text cannot say the bytes exactly.
    // That happens when the path is not valid UTF-8, or when it holds a U+FFFD of its own that a
    // reader could mistake for a replacement. A tab or DEL needs no bytes.
    struct Case {
        std::string path;
        std::string original;
        std::optional<std::string> original_bytes;
    } cases[] = {
        {"/g/Pokémon Noir.sav", "/g/Pokémon Noir.sav", std::nullopt},
        {"/g/a\tb\x7f/c.gci", "/g/a\tb\x7f/c.gci", std::nullopt},
        {"/g/caf\xe9.gci", "/g/caf\uFFFD.gci", "L2cvY2Fm6S5nY2k="},
        {"/g/caf\uFFFD.gci", "/g/caf\uFFFD.gci", "L2cvY2Fm77+9LmdjaQ=="},  // a U+FFFD of the name's own
    };
    for (const auto& c : cases) {
        auto entry = backup::manifest_entry("files/0/x", c.path);
        EXPECT_EQ(entry, (backup::ManifestEntry{"files/0/x", c.original, c.original_bytes})) << c.original;
        // Whatever the entry holds, original_path must give back the path's exact bytes, and a
        // write then read of the manifest must keep the entry equal.
        EXPECT_EQ(backup::original_path(entry), c.path) << c.original;
        EXPECT_EQ(*backup::parse_manifest(backup::manifest_text({entry})), std::vector{entry}) << c.original;
    }
    // original_bytes is written after "original" and only when it is set.
    EXPECT_EQ(backup::manifest_text({backup::manifest_entry("files/0/fichier", "/g/caf\xe9.gci")}),
              "[\n"
              "  {\n"
              "    \"archive\": \"files/0/fichier\",\n"
              "    \"original\": \"/g/caf\uFFFD.gci\",\n"
              "    \"original_bytes\": \"L2cvY2Fm6S5nY2k=\"\n"
              "  }\n"
              "]");

    const std::string unknown =
        "le nom exact du fichier n'est pas connu : le manifeste ne le donne qu'avec des "
        "caractères remplacés (U+FFFD), et la restauration n'écrit pas sous un autre nom";
    const std::string contradicts = "le manifeste se contredit : les octets exacts du chemin ne donnent pas son texte";
    const std::string unreadable = "le manifeste donne les octets exacts du chemin dans un base64 illisible";
    // The bytes win over the text, but only when the text agrees with them. A replaced character
    // with no bytes cannot be restored. Bytes that do not give the text contradict it. Base64
    // without padding or with a space is unreadable.
    struct Read {
        backup::ManifestEntry entry;
        Result<std::string> path;
    } reads[] = {
        {{"a", "/g/caf\uFFFD.gci"}, fail(unknown)},  // an archive written before the bytes were carried
        {{"a", "/g/caf\uFFFD.gci", "L2cvY2Fm6i5nY2k="}, "/g/caf\xea.gci"},
        {{"a", "/g/cafe.gci", "L2cvY2Fm6S5nY2k="}, fail(contradicts)},
        {{"a", "/g/caf\uFFFD.gci", "L2cvY2FmZS5nY2k="}, fail(contradicts)},  // "/g/cafe.gci"
        {{"a", "/g/caf\uFFFD.gci", "L2cvY2Fm6S5nY2k"}, fail(unreadable)},
        {{"a", "/g/caf\uFFFD.gci", "L2cvY2Fm 6S5nY2k="}, fail(unreadable)},
    };
    for (const auto& c : reads) EXPECT_EQ(backup::original_path(c.entry), c.path) << c.entry.original;
}

// An entry may be an object with extra keys in any order, or an [archive, original] pair. A null
// original_bytes counts as absent. Every other shape fails with the exact message shown.
TEST(BackupManifest, ReadsObjectsOrPairsAndRejectsOtherShapes) {
    using Entries = std::vector<backup::ManifestEntry>;
    struct Case {
        const char* text;
        Result<Entries> expected;
    } cases[] = {
        {" [] \n", Entries{}},
        {R"([{"original": "/o", "extra": 1, "archive": "a"}])", Entries{{"a", "/o"}}},
        {R"([["a", "/o"]])", Entries{{"a", "/o"}}},
        {R"([{"archive": "a"}])", fail("missing field `original`")},
        {R"([{"archive": "a", "original": 3}])", fail("invalid type: integer `3`, expected a string")},
        {R"([{"archive": "a", "original": "/o", "original_bytes": "L28="}])", Entries{{"a", "/o", "L28="}}},
        {R"([{"archive": "a", "original": "/o", "original_bytes": null}])", Entries{{"a", "/o"}}},
        {R"([{"archive": "a", "original": "/o", "original_bytes": 3}])",
         fail("invalid type: integer `3`, expected a string")},
        {R"([["a"]])", fail("invalid length 1, expected struct ManifestEntry with 2 elements")},
        {R"(["a"])", fail("invalid type: string \"a\", expected struct ManifestEntry")},
        {R"({"archive": "a", "original": "/o"})", fail("invalid type: map, expected a sequence")},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::parse_manifest(c.text), c.expected) << c.text;
    // Trailing content, text that is not JSON and a repeated key are all refused.
    for (const char* broken : {"[] []", "not json", R"([{"archive": "a", "archive": "b", "original": "/o"}])"})
        EXPECT_FALSE(backup::parse_manifest(broken)) << broken;
}

}  // namespace
