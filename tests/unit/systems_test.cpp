/*
 * Checks the system table SYSTEMS against the System handle that indexes it. Each handle's index,
 * id and def() must point back at the same row, and from_id must map an exact id to that handle.
 * system_for_extension and is_game_extension must agree with each row's extension list. The column
 * checks pin exactly which rows carry a repository, no extensions, the experimental flag or launch
 * by game id, so adding or reordering a row means updating these sets and counts.
 */
#include <gtest/gtest.h>

#include <set>

#include "engines/systems.h"
#include "engines/types.h"

using engines::systems::SYSTEMS;
using engines::types::is_game_extension;
using engines::types::System;
using engines::types::system_for_extension;

namespace {

TEST(Systems, TableHasTwentyNineRowsInOrderWithUniqueIds) {
    // The expected ids in table order: position i here must be row i of SYSTEMS, so inserting a
    // row anywhere but the end shifts every later expectation.
    const char* ids[] = {"gamecube_wii", "ds",     "switch",   "ps1",        "ps2",          "psp",
                         "ps3",          "ps4",    "ps5",      "3ds",        "wiiu",         "gba",
                         "gb",           "nes",    "snes",     "n64",        "genesis",      "dreamcast",
                         "xbox",         "saturn", "pcengine", "psvita",     "mastersystem", "gamegear",
                         "wonderswan",   "ngp",    "lynx",     "virtualboy", "atari2600"};
    // Both the raw table and System::all() must hold 29 entries, one per id above, which keeps the
    // loop's indexing into ids in bounds.
    ASSERT_EQ(SYSTEMS.size(), 29u);
    ASSERT_EQ(System::all().size(), 29u);
    for (std::size_t i = 0; i < SYSTEMS.size(); ++i) {
        System system = System::all()[i];
        EXPECT_EQ(system.index(), i);
        EXPECT_EQ(system.id(), ids[i]);
        // Comparing addresses rather than values proves def() hands back a reference into SYSTEMS
        // itself.
        EXPECT_EQ(&system.def(), &SYSTEMS[i]);
        // The round trip also proves the ids are distinct: if two rows shared one, from_id could
        // return only one handle and the other row would fail here.
        EXPECT_EQ(System::from_id(ids[i]), system);
    }
}

// No trimming or case folding: upper case, surrounding spaces, the empty string and near names
// such as gamecube all give no system.
TEST(Systems, FromIdIsExactAndCaseSensitive) {
    EXPECT_EQ(System::from_id("ps2"), System(System::Ps2));
    // ps2 is at index 4, its fifth place in the id list of the first test.
    EXPECT_EQ(System::from_id("ps2")->index(), 4u);
    for (const char* unknown : {"PS2", " ps2", "ps2 ", "", "playstation", "gamecube"})
        EXPECT_FALSE(System::from_id(unknown).has_value()) << unknown;
}

// Only ASCII letters fold, so ISO and Iso match iso but ïso does not; a leading dot, a trailing
// space, a shorter prefix or a longer string also fail, so extensions must be given bare and
// exact.
TEST(Systems, ExtensionLookupIgnoresAsciiCaseOnly) {
    struct Case {
        const char* extension;
        std::optional<System> system;
        // What is_game_extension must answer; chd shows it can be true when system_for_extension
        // finds no single system, while bin is neither.
        bool game;
    } cases[] = {
        {"iso", System::GamecubeWii, true}, {"ISO", System::GamecubeWii, true}, {"Iso", System::GamecubeWii, true},
        {"NDS", System::Ds, true},          {"Cue", System::Ps1, true},         {"m3u", System::Ps1, true},
        {"xiso", System::Xbox, true},       {"vpk", System::PsVita, true},      {"wad", System::GamecubeWii, true},
        {"3dsx", System::N3ds, true},       {"a26", System::Atari2600, true},   {"vboy", System::VirtualBoy, true},
        {"chd", std::nullopt, true},        {"CHD", std::nullopt, true},        {"bin", std::nullopt, false},
        {"", std::nullopt, false},          {".iso", std::nullopt, false},      {"ïso", std::nullopt, false},
        {"is", std::nullopt, false},        {"isoo", std::nullopt, false},      {"NDS ", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system_for_extension(c.extension), c.system) << c.extension;
        EXPECT_EQ(is_game_extension(c.extension), c.game) << c.extension;
    }
}

// An extension listed by two rows would fail this check for at least one of them.
TEST(Systems, EveryListedExtensionFindsItsOwnRow) {
    for (const auto& row : SYSTEMS)
        for (auto extension : row.extensions) EXPECT_EQ(system_for_extension(extension), row.system) << extension;
}

TEST(Systems, RowsCarryTheirFixedColumns) {
    const auto& ps2 = System(System::Ps2).def();
    EXPECT_TRUE(ps2.extensions.empty());
    // The pipe-joined name is a single list entry, not three.
    EXPECT_EQ(ps2.bios_files.to_vector(), std::vector<std::string>{"scph|bios|rom"});
    EXPECT_EQ(ps2.base_args.to_vector(), std::vector<std::string>{"-batch"});
    EXPECT_EQ(ps2.pre_game_args.to_vector(), std::vector<std::string>{"--"});
    EXPECT_EQ(ps2.github_repo, "PCSX2/pcsx2");

    const auto& ps4 = System(System::Ps4).def();
    EXPECT_EQ(ps4.fullscreen_args.to_vector(), (std::vector<std::string>{"-f", "true"}));
    const auto& xbox = System(System::Xbox).def();
    EXPECT_EQ(xbox.bios_files.to_vector(), (std::vector<std::string>{"mcpx", "complex|bios"}));
    // Only the number of the Switch row's executables is pinned, not their names.
    EXPECT_EQ(System(System::Switch).def().executables.size(), 9u);

    // Each set collects the ids of rows having one property, so the comparisons below pin exactly
    // which rows have it, in any order.
    std::set<std::string_view> with_repo, without_extensions, experimental, by_game_id;
    for (const auto& row : SYSTEMS) {
        if (row.github_repo) with_repo.insert(row.id);
        if (row.extensions.empty()) without_extensions.insert(row.id);
        if (row.experimental) experimental.insert(row.id);
        if (row.launch_by_game_id) by_game_id.insert(row.id);
        // Every row, the experimental one included, must have a download page and a non-empty
        // platform column.
        EXPECT_FALSE(row.download_page.empty()) << row.id;
        EXPECT_FALSE(row.igdb_platforms.empty()) << row.id;
    }
    EXPECT_EQ(with_repo,
              (std::set<std::string_view>{"ds", "ps1", "ps2", "psp", "ps3", "ps4", "3ds", "wiiu", "gba", "gb", "nes",
                                          "snes", "n64", "dreamcast", "xbox", "psvita", "atari2600"}));
    // These five rows have no extensions of their own, matching the empty list checked for ps2
    // above.
    EXPECT_EQ(without_extensions, (std::set<std::string_view>{"ps2", "ps3", "ps4", "ps5", "saturn"}));
    EXPECT_EQ(experimental, std::set<std::string_view>{"ps5"});
    EXPECT_EQ(by_game_id, std::set<std::string_view>{"psvita"});
    // Platform columns are comma-separated text, compared as strings and never parsed here.
    EXPECT_EQ(System(System::GamecubeWii).def().tgdb_platforms, "2,9");
    // libretro_name is optional, and the Switch row has none.
    EXPECT_EQ(System(System::Switch).def().libretro_name, std::nullopt);
    EXPECT_EQ(System(System::Gb).def().igdb_platforms, "33,22");
}

}  // namespace
