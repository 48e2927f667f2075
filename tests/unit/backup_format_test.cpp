// The backup archive's names, the order of its files and its manifest text.
#include <gtest/gtest.h>

#include "backup.h"

namespace {

TEST(BackupNames, ArchiveNamesSortByTime) {
    EXPECT_EQ(backup::archive_name(1'700'000'000), "backup-001700000000.zip");
    EXPECT_EQ(backup::archive_name(0), "backup-000000000000.zip");
    EXPECT_EQ(backup::archive_name(-5), "backup-000000000000.zip");
    EXPECT_EQ(backup::archive_name(1'234'567'890'123), "backup-1234567890123.zip");
}

TEST(BackupNames, OnlyPlainZipNamesAreAccepted) {
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"backup-001700000000.zip", true}, {"mine.zip", true},    {".zip", true},      {"", false},
        {"zip", false},                    {"a.ZIP", false},      {"a.Zip", false},    {"a.zip.tmp", false},
        {"dir/a.zip", false},              {"dir\\a.zip", false}, {"..a.zip", false},  {"a..b.zip", false},
        {"/etc/x.zip", false},             {"a.zip/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::safe_name(c.name), c.accepted) << c.name;
}

TEST(BackupOrder, SortsByComponentsAndDropsEqualPaths) {
    std::vector<std::filesystem::path> paths = {
        "/saves/b.sav", "/saves/a-b.sav", "/saves/a/b.sav", "/saves//./a/b.sav", "/saves/B.sav",
        "/saves",       "/saves/a",       "/saves/\xff.sav", "/saves/b.sav",
    };
    backup::sort_unique(paths);
    // Names compare as bytes ("B" before "a", 0xff last), a folder before what it holds, and
    // "/saves/a/b.sav" before "/saves/a-b.sav" because "a" is a leading part of "a-b".
    std::vector<std::filesystem::path> expected = {
        "/saves",         "/saves/B.sav", "/saves/a", "/saves/a/b.sav",
        "/saves/a-b.sav", "/saves/b.sav", "/saves/\xff.sav",
    };
    EXPECT_EQ(paths, expected);
}

TEST(BackupManifest, IsWrittenAsIndentedJson) {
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
              (std::vector<backup::ManifestEntry>{{"files/0/a \"b\".sav", "/g/a \"b\".sav"}, {"files/2/é", "/g/é\x01"}}));
}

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
        {R"([["a"]])", fail("invalid length 1, expected struct ManifestEntry with 2 elements")},
        {R"(["a"])", fail("invalid type: string \"a\", expected struct ManifestEntry")},
        {R"({"archive": "a", "original": "/o"})", fail("invalid type: map, expected a sequence")},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::parse_manifest(c.text), c.expected) << c.text;
    for (const char* broken : {"[] []", "not json", R"([{"archive": "a", "archive": "b", "original": "/o"}])"})
        EXPECT_FALSE(backup::parse_manifest(broken)) << broken;
}

}  // namespace
