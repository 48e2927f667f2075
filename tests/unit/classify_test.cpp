/*
 * Tests classify, which decides a game file's system, and sometimes its kind, game id and title.
 * It uses the extension, header bytes, file size, folder names in the path and companion files.
 * Most cases build sparse files under a TempHome with byte patches at chosen offsets, so
 * multi-gigabyte images cost no disk. Each answer is reduced by describe to one line of text.
 * Other tests call cartridge_system, hint_from_path and parse_sfo directly. The last tests check
 * that identification reads only bounded pieces: a large zip64 package goes through its directory,
 * while FIFOs, device links and huge side files are never read whole, and FIFOs are never opened.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "classify.h"
#include "disc/gamecube.h"
#include "disc/sfo.h"
#include "game_files.h"
#include "temp_home.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Patch;
using fixtures::sparse_file;

constexpr std::uint64_t KIB = 1024, MIB = 1024 * KIB;

// What one identification answered, compared as text: "none" or "system kind id title".
std::string describe(const std::optional<classify::Classified>& c) {
    if (!c) return "none";
    // "-" fills each missing field, so every answer has four words after the system, as in "ps1 -
    // - -".
    return std::string(c->system.id()) + " " + c->kind.value_or("-") + " " + c->game_id.value_or("-") + " " +
           c->title.value_or("-");
}

std::string classify_file(const fs::path& path) {
    std::error_code ec;
    // The error_code overload turns a missing file into size 0 instead of an exception, so missing
    // paths can be classified too.
    auto size = fs::file_size(path, ec);
    return describe(classify::classify(path, ec ? 0 : size));
}

// Builds a 96-byte patch at the start of the file, with the type at offset 72 written big-endian
// and the id at offset 88. Type 2 becomes bytes 00 00 00 02, while 0x02000000 becomes 02 00 00 00,
// which the little-endian case expects not to be read as 2.
Patch rvz_type(std::uint32_t big_endian_type, const std::string& id) {
    std::string header(96, '\0');
    for (int i = 0; i < 4; ++i) header[72 + i] = static_cast<char>((big_endian_type >> (24 - 8 * i)) & 0xFF);
    header.replace(88, id.size(), id);
    return {0, header};
}

// Size thresholds decide between PS1 and PS2: an image with the PLAYSTATION descriptor at
// 786,432,000 bytes is PS1 and one byte more is PS2, and a CHD flips the same way at
// 1,258,291,200. Boot lines and serials are looked for only in the first 4 MiB: "BOOT2" at 4 MiB -
// 5 ends exactly at the limit and counts, while one byte later it does not. An id with punctuation
// or a high byte is dropped but the kind is kept.
TEST(Classify, DiscImagesByHeaderSizeAndPathHint) {
    TempHome home;
    const Patch playstation = fixtures::iso_descriptor("PLAYSTATION");
    struct Case {
        const char* path;
        std::uint64_t size;
        std::vector<Patch> patches;
        const char* expected;
    } cases[] = {
        {"Game.ISO", 64 * KIB, {fixtures::wii_header("GXYZ01")}, "gamecube_wii wii GXYZ01 -"},
        {"cube.iso", 64 * KIB, {fixtures::gamecube_header("GALE01")}, "gamecube_wii gamecube GALE01 -"},
        {"odd-id.iso",
         64 * KIB,
         {fixtures::gamecube_header("GAL\x80"
                                    "01")},
         "gamecube_wii gamecube - -"},
        {"punct.gcm", 64 * KIB, {fixtures::wii_header("GA-E01")}, "gamecube_wii wii - -"},
        {"PS2/blank.iso", 64 * KIB, {}, "ps2 - - -"},
        {"Dreamcast/blank.iso", 64 * KIB, {}, "none"},
        {"ps2 games/blank.iso", 64 * KIB, {}, "none"},
        {"tiny.iso", 100, {}, "none"},
        {"xbox.iso", 128 * KIB, {{0x10000, "MICROSOFT*XBOX*MEDIA"}}, "xbox - - -"},
        {"psp.iso", 64 * KIB, {fixtures::iso_descriptor("PSP GAME")}, "psp - - -"},
        {"short.iso", 64 * KIB, {fixtures::iso_descriptor("PSX")}, "none"},
        {"pc.iso", 64 * KIB, {fixtures::iso_descriptor("LINUX")}, "none"},
        {"boot2.iso", 8 * MIB, {playstation, {0x9000, "BOOT2 = cdrom0:\\SLUS_123.45;1"}}, "ps2 - SLUS_123.45 -"},
        {"boot1.iso", 8 * MIB, {playstation, {0x9000, "BOOT=cdrom:"}}, "ps1 - - -"},
        {"boot1b.iso", 8 * MIB, {playstation, {0x9000, "BOOT = cdrom:\\SCUS_944.55;1"}}, "ps1 - SCUS_944.55 -"},
        {"beyond.iso", 8 * MIB, {playstation, {4 * MIB, "BOOT2 = cdrom0:\\SLUS_123.45;1"}}, "ps1 - - -"},
        // Lines and serials wherever they fall in the first 4 MiB, across any boundary of the
        // pieces it may be read in, up to its very last byte.
        {"straddle.iso",
         8 * MIB,
         {playstation, {256 * KIB - 3, "BOOT2 = cdrom0:\\SLUS_123.45;1"}},
         "ps2 - SLUS_123.45 -"},
        {"serial-across.iso", 8 * MIB, {playstation, {3 * 256 * KIB - 6, "SCES_012.34"}}, "ps1 - SCES_012.34 -"},
        {"first-serial.iso",
         8 * MIB,
         {playstation, {MIB - 5, "SLUS_000.01"}, {3 * MIB, "BOOT= SLES_999.99"}},
         "ps1 - SLUS_000.01 -"},
        {"last-bytes.iso", 8 * MIB, {playstation, {4 * MIB - 5, "BOOT2"}}, "ps2 - - -"},
        {"cut-off.iso", 8 * MIB, {playstation, {4 * MIB - 4, "BOOT2"}}, "ps1 - - -"},
        {"short-image.iso", 0x8000 + 48, {playstation}, "ps1 - - -"},
        {"highbyte.iso", 8 * MIB, {playstation, {0x9000, "SLU\xC3_123.45 SLES_500.01"}}, "ps1 - SLES_500.01 -"},
        {"cd-size.iso", 786'432'000, {playstation}, "ps1 - - -"},
        {"dvd-size.iso", 786'432'001, {playstation}, "ps2 - - -"},
        {"cd.chd", 1'258'291'200, {}, "ps1 - - -"},
        {"dvd.chd", 1'258'291'201, {}, "ps2 - - -"},
        {"Saturn/big.chd", 2'000'000'000, {}, "saturn - - -"},
        {"c.gcz", 10, {}, "gamecube_wii gamecube - -"},
        {"c.ciso", 10, {}, "gamecube_wii gamecube - -"},
        {"w.wad", 10, {}, "gamecube_wii wii - -"},
        {"plain.gcm", 64 * KIB, {}, "none"},
        {"t3.rvz", 4 * KIB, {rvz_type(3, "RZZE01")}, "gamecube_wii gamecube - -"},
        {"t2.rvz", 4 * KIB, {rvz_type(2, "RZZE01")}, "gamecube_wii wii RZZE01 -"},
        {"t1.wia", 4 * KIB, {rvz_type(1, "GZLE01")}, "gamecube_wii gamecube GZLE01 -"},
        {"little-endian.rvz", 4 * KIB, {rvz_type(0x02000000, "RZZE01")}, "gamecube_wii gamecube - -"},
        {"short.rvz", 50, {}, "none"},
        {"id.wbfs", 4 * KIB, {{512, "RMCP01"}}, "gamecube_wii wii RMCP01 -"},
        {"short.wbfs", 100, {}, "gamecube_wii wii - -"},
        {"PSX/list.m3u", 10, {}, "ps1 - - -"},
        {"pce/list.m3u", 10, {}, "pcengine - - -"},
        {"rom.NDS", 10, {}, "ds - - -"},
        {"track01.bin", 10, {}, "none"},
        {"noextension", 10, {}, "none"},
        {"readme.txt", 10, {}, "none"},
    };
    for (const auto& c : cases) {
        // Each case's relative path goes under "lib", so folder names such as "PS2" or "Saturn"
        // become real path parts for the folder hint.
        fs::path path = home.root() / "lib" / c.path;
        sparse_file(path, c.size, c.patches);
        EXPECT_EQ(classify_file(path), c.expected) << c.path;
        fs::remove(path);  // a full-size sparse file still counts against tmpfs when read
    }
}

// A scan takes a cartridge's system from its name alone; that must be what classify answers,
// and every file that needs a look (discs, playlists, GameCube files, boot files) must be left
// to classify.
TEST(Classify, CartridgesAreKnownByNameAloneAndNothingElseIs) {
    // A cartridge extension is matched in any letter case and needs at least one character before
    // it, so ".gba" is refused while "..sfc" is accepted. Files that need a look inside must not
    // get a system from their name.
    TempHome home;
    struct Case {
        const char* name;
        const char* system;  // nullptr: the name alone does not settle it
    };
    const Case cases[] = {
        {"Metroid (USA).gba", "gba"},
        {"POKEMON.GBA", "gba"},
        {"a.b.nes", "nes"},
        {"..sfc", "snes"},
        {"Game.iso", nullptr},
        {"Game.chd", nullptr},
        {"Game.cue", nullptr},
        {"Track.bin", nullptr},
        {"EBOOT.BIN", nullptr},
        {"Game.vpk", nullptr},
        {"Disc.m3u", nullptr},
        {"Disc.gcm", nullptr},
        {".gba", nullptr},
        {"notes.txt", nullptr},
        {"noextension", nullptr},
        {"Game.", nullptr},
    };
    for (const auto& c : cases) {
        auto system = classify::cartridge_system(c.name);
        EXPECT_EQ(system ? std::string(system->id()) : "none", c.system ? c.system : "none") << c.name;
        if (!system) continue;
        fs::path path = home.root() / "roms" / c.name;
        fixtures::write_file(path, "rom");
        // The full identification must agree with the name-only answer and add no kind, id or
        // title.
        EXPECT_EQ(classify_file(path), fmt::format("{} - - -", c.system)) << c.name;
    }
}

TEST(Classify, FileNamesThatAreNotUtf8AreNotGames) {
    TempHome home;
    fs::path path = home.root() / "bad\xff.nds";
    sparse_file(path, 10);
    // A name that is not UTF-8 is refused even with a known extension.
    EXPECT_EQ(classify_file(path), "none");
    // A file that does not exist is classified with size 0 and gives no answer.
    EXPECT_EQ(classify_file(home.root() / "missing.iso"), "none");
}

// Only a whole folder name counts, and backslash-separated paths are split too. "ps2 games" and
// "ÉPS2" are not hints. With ps1 and ps2 both in a path the answer is ps2, and the final path
// part, as in "/g/xbox", counts as well.
TEST(Classify, PathHintsMatchWholeComponentsInTableOrder) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/g/PlayStation 2/x.chd", "ps2"},
        {"C:\\Games\\PSX\\x.chd", "ps1"},
        {"/g/ps1/ps2/x", "ps2"},
        {"/g/TurboGrafx-16/x", "pcengine"},
        {"/g/xbox", "xbox"},
        {"/g/ps2 games/x", "none"},
        {"/g/ÉPS2/x", "none"},
    };
    for (const auto& c : cases) {
        auto hint = classify::hint_from_path(c.path);
        EXPECT_EQ(hint ? std::string(hint->id()) : "none", c.expected) << c.path;
    }
}

// The first FILE line is followed only if its name is quoted, and the keyword is matched in any
// case. The named track must hold "SEGA SEGASATURN " at offset 0 or 16 to be Saturn. Another
// magic, an unquoted first FILE line or a missing track leaves the default, PS1.
TEST(Classify, CueSheetsLookForTheSaturnMagicOfTheFirstTrack) {
    TempHome home;
    fs::path dir = home.root() / "cd";
    sparse_file(dir / "saturn.bin", 4096, {{0, "SEGA SEGASATURN "}});
    sparse_file(dir / "saturn16.bin", 4096, {{16, "SEGA SEGASATURN "}});
    sparse_file(dir / "other.bin", 4096, {{0, "SEGADISCSYSTEM  "}});
    struct Case {
        const char* path;
        std::string sheet;
        const char* expected;
    } cases[] = {
        {"cd/a.cue", "FILE \"saturn.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n", "saturn - - -"},
        {"cd/b.cue", "REM x\n  file \"saturn16.bin\" BINARY\n", "saturn - - -"},
        {"cd/c.cue", "FILE \"other.bin\" BINARY\n", "ps1 - - -"},
        {"cd/d.cue", "FILE saturn.bin BINARY\nFILE \"saturn.bin\" BINARY\n", "ps1 - - -"},
        {"cd/e.cue", "FILE \"missing.bin\" BINARY\n", "ps1 - - -"},
        {"cd/Dreamcast/f.cue", "no file line\n", "dreamcast - - -"},
    };
    for (const auto& c : cases) {
        fs::path path = home.root() / c.path;
        fixtures::write_file(path, c.sheet);
        // saturn.bin is copied next to the Dreamcast sheet, but that sheet names no file, so only
        // the folder hint decides.
        if (std::string(c.path) == "cd/Dreamcast/f.cue")
            fs::copy(dir / "saturn.bin", path.parent_path() / "saturn.bin");
        EXPECT_EQ(classify_file(path), c.expected) << c.path;
    }
}

TEST(Classify, ParamSfoReadsTextEntriesWithinBounds) {
    using classify::parse_sfo;
    // The third entry is given a different format value, and the expected count of 2 shows it is
    // skipped as not text.
    auto sfo = fixtures::sfo({{"TITLE", "Game"}, {"TITLE_ID", "NPUB31234"}, {"NUM", "1234", 0x0404}});
    auto keys = parse_sfo(sfo);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys["TITLE"], "Game");
    EXPECT_EQ(keys["TITLE_ID"], "NPUB31234");

    EXPECT_TRUE(parse_sfo("").empty());
    // Nineteen bytes is less than the 20-byte header, so nothing is read.
    EXPECT_TRUE(parse_sfo(sfo.substr(0, 19)).empty());
    std::string wrong_magic = sfo;
    wrong_magic[1] = 'X';
    EXPECT_TRUE(parse_sfo(wrong_magic).empty());

    // Data length 12 whose last three bytes are zero: the first nine characters.
    auto padded = fixtures::sfo({{"TITLE", std::string("ABCDEFGHI\0\0", 11)}});
    // Trailing zero bytes inside the data length are cut off the value.
    EXPECT_EQ(parse_sfo(padded)["TITLE"], "ABCDEFGHI");

    // A header claiming 1000 entries, with 300 real ones: only the first 256 are read.
    std::vector<fixtures::SfoEntry> many;
    for (int i = 0; i < 300; ++i) many.push_back({fmt::format("K{}", i), "v"});
    auto big = fixtures::sfo(many);
    // The entry count is stored little-endian in bytes 16 and 17 of the header.
    big[16] = static_cast<char>(1000 & 0xFF);
    big[17] = static_cast<char>(1000 >> 8);
    auto read = parse_sfo(big);
    EXPECT_EQ(read.size(), 256u);
    EXPECT_TRUE(read.count("K255"));
    EXPECT_FALSE(read.count("K256"));

    // Offsets pointing outside the bytes, or wrapping around, drop the entry and nothing else.
    auto hostile = fixtures::sfo({{"A", "a"}, {"B", "b"}, {"C", "c"}});
    // The patch offsets assume a 20-byte header and 16-byte index entries: entry B's data offset
    // is at 12 within its entry, and entry C's data length is at 4.
    hostile.replace(20 + 16 + 12, 4, "\xFF\xFF\xFF\xFF");  // B: data offset far away
    hostile.replace(20 + 32 + 4, 4, "\xF0\xFF\xFF\xFF");   // C: huge data length
    read = parse_sfo(hostile);
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(read["A"], "a");
    // An entry count beyond the index stops at the first entry that does not fit.
    auto truncated = sfo.substr(0, 20 + 16 + 8);
    EXPECT_TRUE(parse_sfo(truncated).size() <= 1);
}

TEST(Classify, BootFilesOfUnpackedPlayStationGames) {
    TempHome home;
    fs::path root = home.root();
    auto write = [&](const fs::path& rel, const std::string& content) { fixtures::write_file(root / rel, content); };
    write("ps3/Game/PS3_GAME/USRDIR/EBOOT.BIN", "x");
    write("ps3/Game/PS3_GAME/param.sfo", fixtures::sfo({{"TITLE", "Sky Race"}, {"TITLE_ID", "BLES00001"}}));
    write("ps3b/Other/PS3_GAME/USRDIR/sub/eboot.bin", "x");
    write("ps3c/Loose/USRDIR/EBOOT.BIN", "x");
    write("ps5/Game/eboot.bin", "x");
    write(
        "ps5/Game/sce_sys/param.json",
        R"({"titleId":"PPSA01234","localizedParameters":{"defaultLanguage":"fr-FR","fr-FR":{},"en-US":{"titleName":"No"}}})");
    write("ps5b/Game/eboot.bin", "x");
    write("ps5b/Game/SCE_SYS/PARAM.JSON",
          R"({"titleId":7,"localizedParameters":{"defaultLanguage":"de-DE","en-US":{"titleName":"Starfall"}}})");
    write("ps5c/Game/eboot.bin", "x");
    write("ps5c/Game/sce_sys/param.json", "not json");
    write("ps4/Game/eboot.bin", "x");
    write("ps4/Game/sce_sys/param.json", "\xff\xfe");  // not text: the PS4 file decides
    write("ps4/Game/sce_sys/param.sfo", fixtures::sfo({{"TITLE_ID", "CUSA00001"}}));
    write("none/Game/eboot.bin", "x");
    write("none2/Game/eboot.bin", "x");
    fs::create_directories(root / "none2/Game/sce_sys");

    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"ps3/Game/PS3_GAME/USRDIR/EBOOT.BIN", "ps3 - BLES00001 Sky Race"},
        {"ps3b/Other/PS3_GAME/USRDIR/sub/eboot.bin", "ps3 - - Other"},
        {"ps3c/Loose/USRDIR/EBOOT.BIN", "none"},
        {"ps5/Game/eboot.bin", "ps5 - PPSA01234 Game"},
        {"ps5b/Game/eboot.bin", "ps5 - - Starfall"},
        {"ps5c/Game/eboot.bin", "ps5 - - Game"},
        {"ps4/Game/eboot.bin", "ps4 - CUSA00001 Game"},
        {"none/Game/eboot.bin", "none"},
        {"none2/Game/eboot.bin", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_file(root / c.path), c.expected) << c.path;
}

TEST(Classify, VitaPackagesReadTheirParamSfoEntry) {
    TempHome home;
    fs::path root = home.root();
    // The large eboot.bin placed before param.sfo makes the reader find the entry by name instead
    // of taking the first one.
    fixtures::zip_file(root / "a.vpk",
                       {{"eboot.bin", std::string(100000, 'x')},
                        {"sce_sys/param.sfo",
                         fixtures::sfo({{"TITLE", "Long Title"}, {"STITLE", "Short"}, {"TITLE_ID", "PCSE00001"}})}});
    fixtures::zip_file(root / "b.VPK", {{"sce_sys/param.sfo", fixtures::sfo({{"TITLE", "Only Long"}})}});
    fixtures::zip_file(root / "c.vpk", {{"SCE_SYS/PARAM.SFO", fixtures::sfo({{"TITLE", "Wrong case"}})}});
    fixtures::write_file(root / "d.vpk", "not a zip at all");
    // STITLE is preferred over TITLE, TITLE is used when there is no STITLE, and the entry path is
    // matched case-sensitively. A .vpk that is not a zip is still PS Vita by its extension alone.
    EXPECT_EQ(classify_file(root / "a.vpk"), "psvita - PCSE00001 Short");
    EXPECT_EQ(classify_file(root / "b.VPK"), "psvita - - Only Long");
    EXPECT_EQ(classify_file(root / "c.vpk"), "psvita - - -");
    EXPECT_EQ(classify_file(root / "d.vpk"), "psvita - - -");
}

// A zip64 package of 6 GiB: a stored entry whose data is a hole, then sce_sys/param.sfo.
// Identification must seek past the big entry rather than read it.
std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Builds a zip64 archive by hand. First comes a stored 6 GiB entry whose 32-bit sizes are
// 0xFFFFFFFF, with a zip64 extra field holding the real sizes, and whose data is left as a hole.
// Then come a plain local header for param.sfo with its CRC, and a central directory of two
// records. Last are a zip64 end record, its locator and a classic end record whose counts and
// offsets are all saturated, so a reader must use the zip64 fields.
void write_large_vpk(const fs::path& path, const std::string& sfo) {
    auto le = [](std::string& out, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::uint64_t big = 6ull << 30;
    const std::string big_name = "data.psarc", sfo_name = "sce_sys/param.sfo";
    std::string local_big;
    le(local_big, 0x04034b50, 4), le(local_big, 45, 2), le(local_big, 0, 2), le(local_big, 0, 2);
    le(local_big, 0, 4), le(local_big, 0, 4), le(local_big, 0xFFFFFFFF, 4), le(local_big, 0xFFFFFFFF, 4);
    // Extra length 20 = 4 bytes of field header + two 8-byte sizes.
    le(local_big, big_name.size(), 2), le(local_big, 20, 2);
    local_big += big_name;
    le(local_big, 1, 2), le(local_big, 16, 2), le(local_big, big, 8), le(local_big, big, 8);
    // The sfo entry starts right after the big entry's header and its 6 GiB of data.
    const std::uint64_t sfo_offset = local_big.size() + big;
    std::string local_sfo;
    le(local_sfo, 0x04034b50, 4), le(local_sfo, 20, 2), le(local_sfo, 0, 2), le(local_sfo, 0, 2);
    le(local_sfo, 0, 4), le(local_sfo, crc32(sfo), 4), le(local_sfo, sfo.size(), 4), le(local_sfo, sfo.size(), 4);
    le(local_sfo, sfo_name.size(), 2), le(local_sfo, 0, 2);
    local_sfo += sfo_name + sfo;
    const std::uint64_t cd_offset = sfo_offset + local_sfo.size();

    std::string cd;
    le(cd, 0x02014b50, 4), le(cd, 45, 2), le(cd, 45, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 4), le(cd, 0, 4);
    le(cd, 0xFFFFFFFF, 4), le(cd, 0xFFFFFFFF, 4), le(cd, big_name.size(), 2), le(cd, 20, 2), le(cd, 0, 2);
    le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 4), le(cd, 0, 4);
    cd += big_name;
    le(cd, 1, 2), le(cd, 16, 2), le(cd, big, 8), le(cd, big, 8);
    le(cd, 0x02014b50, 4), le(cd, 45, 2), le(cd, 20, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 4);
    // This extra field is 12 bytes: 4 of header + one 8-byte offset, because only the local header
    // offset below is saturated.
    le(cd, crc32(sfo), 4), le(cd, sfo.size(), 4), le(cd, sfo.size(), 4), le(cd, sfo_name.size(), 2), le(cd, 12, 2);
    le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 4), le(cd, 0xFFFFFFFF, 4);
    cd += sfo_name;
    le(cd, 1, 2), le(cd, 8, 2), le(cd, sfo_offset, 8);

    std::string tail;
    const std::uint64_t eocd64_offset = cd_offset + cd.size();
    le(tail, 0x06064b50, 4), le(tail, 44, 8), le(tail, 45, 2), le(tail, 45, 2), le(tail, 0, 4), le(tail, 0, 4);
    le(tail, 2, 8), le(tail, 2, 8), le(tail, cd.size(), 8), le(tail, cd_offset, 8);
    le(tail, 0x07064b50, 4), le(tail, 0, 4), le(tail, eocd64_offset, 8), le(tail, 1, 4);
    le(tail, 0x06054b50, 4), le(tail, 0, 2), le(tail, 0, 2), le(tail, 0xFFFF, 2), le(tail, 0xFFFF, 2);
    le(tail, 0xFFFFFFFF, 4), le(tail, 0xFFFFFFFF, 4), le(tail, 0, 2);

    // Only the three patched regions are written; the 6 GiB between them stays a hole.
    sparse_file(path, cd_offset + cd.size() + tail.size(),
                {{0, local_big}, {sfo_offset, local_sfo}, {cd_offset, cd + tail}});
}

// ru_maxrss is the process's peak resident size in KiB on Linux. It never falls, so the rise
// across the call bounds what classify used.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Classify, LargeVitaPackagesAreReadThroughTheirDirectory) {
    TempHome home;
    fs::path path = home.root() / "big.vpk";
    write_large_vpk(path, fixtures::sfo({{"STITLE", "Huge"}, {"TITLE_ID", "PCSB00002"}}));
    long before = peak_rss_kib();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(classify_file(path), "psvita - PCSB00002 Huge");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Reading the 6 GiB entry would break both the 5-second and the 64 MiB bounds.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
}

// Runs identification on another thread; a hang shows as "timeout" instead of stalling the suite.
std::string classify_within_seconds(const fs::path& path, int seconds) {
    // The promise is shared with the detached thread, so it stays alive if the test gives up. A
    // hung thread is left running.
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    // Size 0 is passed as for a file whose size could not be read, so identification cannot rely
    // on it.
    std::thread([done, path] { done->set_value(describe(classify::classify(path, 0))); }).detach();
    if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return "timeout";
    return answer.get();
}

// A FIFO with no writer would block an open or a read, /dev/zero never ends, param.sfo is 3 GiB
// and the cue sheet is 2 MiB. Each must still give an answer from the extension alone, or none.
// big.cue stays PS1 even though its first line names a Saturn track.
TEST(Classify, FifosDevicesAndOversizedFilesAreNeverReadWhole) {
    TempHome home;
    fs::path root = home.root();
    ASSERT_EQ(mkfifo((root / "pipe.iso").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root / "pipe.cue").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root / "pipe.rvz").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root / "pipe.vpk").c_str(), 0600), 0);
    fixtures::write_file(root / "track.cue", "FILE \"pipe.bin\" BINARY\n");
    ASSERT_EQ(mkfifo((root / "pipe.bin").c_str(), 0600), 0);
    fixtures::write_file(root / "ps4/Game/eboot.bin", "x");
    fs::create_directories(root / "ps4/Game/sce_sys");
    fs::create_symlink("/dev/zero", root / "ps4/Game/sce_sys/param.sfo");
    fixtures::write_file(root / "ps5/Game/eboot.bin", "x");
    fs::create_directories(root / "ps5/Game/sce_sys");
    fs::create_symlink("/dev/zero", root / "ps5/Game/sce_sys/param.json");
    sparse_file(root / "huge/Game/eboot.bin", 1);
    sparse_file(root / "huge/Game/sce_sys/param.sfo", 3ull << 30, {{0, fixtures::sfo({{"TITLE", "Huge"}})}});
    std::string big_sheet = "FILE \"saturn.bin\" BINARY\n" + std::string(2 * MIB, ' ');
    fixtures::write_file(root / "big.cue", big_sheet);
    sparse_file(root / "saturn.bin", 4096, {{0, "SEGA SEGASATURN "}});

    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"pipe.iso", "none"},           {"pipe.cue", "ps1 - - -"},       {"pipe.rvz", "none"},
        {"pipe.vpk", "psvita - - -"},   {"track.cue", "ps1 - - -"},      {"ps4/Game/eboot.bin", "none"},
        {"ps5/Game/eboot.bin", "none"}, {"huge/Game/eboot.bin", "none"}, {"big.cue", "ps1 - - -"},
        {"/dev/null.iso", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_within_seconds(root / c.path, 10), c.expected) << c.path;
}

// Opening a FIFO for reading, even without blocking, lets a writer waiting on it go on, and
// opening a device may act on it: identification must look at the type before it opens.
TEST(Classify, FifosAreNeverOpened) {
    TempHome home;
    fs::path root = home.root();
    fixtures::write_file(root / "track.cue", "FILE \"track.bin\" BINARY\n");
    fixtures::write_file(root / "ps4/Game/eboot.bin", "x");
    fs::create_directories(root / "ps4/Game/sce_sys");
    const fs::path fifos[] = {root / "pipe.iso", root / "pipe.gcm", root / "pipe.vpk", root / "track.bin",
                              root / "ps4/Game/sce_sys/param.sfo"};
    // The non-blocking inotify watch records every open of the FIFOs without opening them itself.
    int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    for (const auto& fifo : fifos) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
        ASSERT_GE(inotify_add_watch(inotify, fifo.c_str(), IN_OPEN), 0) << fifo;
    }
    // track.cue and eboot.bin reach their FIFOs indirectly, through the track name in the sheet
    // and through sce_sys/param.sfo.
    for (const char* path : {"pipe.iso", "pipe.gcm", "pipe.vpk", "track.cue", "ps4/Game/eboot.bin"})
        classify::classify(root / path, 0);
    // The buffer is aligned for inotify_event, as reading events into it requires.
    alignas(inotify_event) char events[4096];
    // With no open event queued, the non-blocking read fails instead of returning data.
    EXPECT_LT(read(inotify, events, sizeof events), 0) << "a FIFO was opened";
    close(inotify);
}

}  // namespace
