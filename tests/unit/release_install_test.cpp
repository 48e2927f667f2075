#include <gtest/gtest.h>

#include <locale.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/find_executable.h"
#include "engines/folder_swap.h"
#include "engines/release_archive.h"
#include "engines/release_install.h"
#include "engines/release_record.h"
#include "folder_snapshot.h"
#include "temp_home.h"
#include "util/process.h"
#include "util/text.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ZipEntry;
using fixtures::ZipMethod;

TEST(PickAsset, ScoresReleaseFilesForLinuxX64) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {{"emu-linux-x64.zip", "emu-x86_64.AppImage"}, 1},  // 14 beats 10
        {{"emu-x86_64.AppImage", "emu-linux-x64.zip"}, 0},
        {{"emu-aarch64.AppImage"}, std::nullopt},            // ARM never qualifies
        {{"emu-linux-qt.zip", "emu-linux.zip"}, 0},          // 9 beats 8
        {{"emu-linux-sdl.zip", "emu-linux-qt.zip"}, 1},      // equal scores: the later one
        {{"emu-linux-qt-sdl.zip", "emu-linux-sdl.zip"}, 1},  // qt and sdl count once
        {{"emu-linux-x64.tar.gz"}, std::nullopt},
        {{"emu-windows-x64.zip", "emu-macos.zip"}, std::nullopt},  // a zip must name linux
        {{"emu-linux-x64-debug.zip", "emu-linux-x64.zip.sha256", "emu-linux-x64-symbols.zip", "source.zip"},
         std::nullopt},
        {{"EMU-LINUX-AMD64.ZIP"}, 0},
        {{"emu-linux-arm64.zip", "emu.AppImage"}, 1},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engines::generic::pick_asset(c.names), c.chosen)
            << c.names.size() << " " << (c.names.empty() ? "" : c.names[0]);
    }
}

TEST(VerifySha256, AcceptsOnlyAMatchingPublishedDigest) {
    const std::string body = "abc";
    const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string unavailable = "Empreinte SHA-256 de melonDS indisponible : installation refusée";
    const std::string invalid = "Empreinte SHA-256 de melonDS invalide : installation refusée";
    std::string upper = hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::optional<std::string> digest;
        std::optional<std::string> error;
    } cases[] = {
        {"sha256:" + hex, std::nullopt},
        {"sha256:" + upper, std::nullopt},
        {std::nullopt, unavailable},
        {"sha512:" + hex, unavailable},
        {"sha256", unavailable},
        {"SHA256:" + hex, unavailable},
        {"sha256:" + hex.substr(1), invalid},
        {"sha256:" + hex + "0", invalid},
        {"sha256:", invalid},
        {"sha256:" + std::string(64, '0'), invalid},
    };
    for (const auto& c : cases) {
        auto checked = engines::melonds::verify_sha256(body, c.digest);
        if (c.error)
            EXPECT_EQ(checked, tl::unexpected(*c.error)) << c.digest.value_or("(none)");
        else
            EXPECT_TRUE(checked) << checked.error();
    }
}

TEST(FindExecutable, MatchesWholeNamesIgnoringCaseAndSkipsLinks) {
    TempHome home;
    fs::path root = home.root() / "release";
    home.write("release/docs/cemu.AppImage", "x");
    home.write("release/docs/Cemu-x64", "x");
    EXPECT_EQ(engines::generic::find_executable(root, {"Cemu"}), std::nullopt);

    fs::create_directories(root / "bin");
    fs::create_symlink("../docs/Cemu-x64", root / "bin" / "cemu");
    EXPECT_EQ(engines::generic::find_executable(root, {"Cemu"}), std::nullopt) << "a link is not the executable";

    home.write("release/deep/er/CEMU", "x");
    EXPECT_EQ(engines::generic::find_executable(root, {"other", "Cemu"}), root / "deep" / "er" / "CEMU");
    EXPECT_EQ(engines::generic::find_executable(home.root() / "missing", {"Cemu"}), std::nullopt);

    // Restricted to what one extraction wrote, an older copy met first in the walk does not count.
    home.write("release/zz/cemu", "x");
    engines::generic::RelativePaths written = {"zz/cemu", "docs/Cemu-x64"};
    EXPECT_EQ(engines::generic::find_executable(root, {"Cemu"}, &written), root / "zz" / "cemu");
    written = {"docs/Cemu-x64"};
    EXPECT_EQ(engines::generic::find_executable(root, {"Cemu"}, &written), std::nullopt);
}

// An extraction into a fresh folder beside a folder that must stay empty.
struct Extraction {
    TempHome home;
    fs::path folder = home.root() / "engines" / "ps1";
    fs::path outside = home.root() / "outside";
    Extraction() {
        fs::create_directories(folder);
        fs::create_directories(outside);
    }
    Result<engines::Extracted> run(const std::vector<ZipEntry>& entries, const engines::UnpackLimits& limits = {}) {
        return engines::extract_zip(fixtures::zip_bytes(entries), folder, limits);
    }
    bool outside_untouched() const { return fs::is_empty(outside); }
};

TEST(ExtractZip, UnpacksDeflateAndZstdEntriesWithTheirModes) {
    Extraction x;
    std::string big(200'000, 'z');
    auto done = x.run({fixtures::zip_folder("emu/"),
                       {"emu/bin/emulator", "ELF program", ZipMethod::Zstd, 0100755},
                       {"emu/data/big.bin", big, ZipMethod::Deflate, 0100600},
                       {"emu/readme", "plain", ZipMethod::Stored, 0104755},
                       fixtures::zip_link("emu/run", "bin/emulator"),
                       fixtures::zip_link("emu/bin/up", "../data/big.bin"),
                       {"emu/start", "bin/emulator", ZipMethod::Deflate, 0120777},  // a link's target deflated
                       // UTF-8 names, extracted whatever the locale (the tests run in the C locale)
                       {"emu/données/thème.ini", "é", ZipMethod::Deflate},
                       fixtures::zip_link("emu/thème", "données/thème.ini")});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->files,
              (std::vector<fs::path>{"emu/bin/emulator", "emu/data/big.bin", "emu/readme", "emu/données/thème.ini"}))
        << "the regular files, in archive order";
    EXPECT_EQ(read_file(x.folder / "emu/bin/emulator"), "ELF program");
    EXPECT_EQ(read_file(x.folder / "emu/data/big.bin"), big);
    EXPECT_EQ(read_file(x.folder / "emu/run"), "ELF program");
    EXPECT_EQ(read_file(x.folder / "emu/bin/up"), big);
    EXPECT_EQ(fs::read_symlink(x.folder / "emu/start"), "bin/emulator");
    EXPECT_EQ(read_file(x.folder / "emu/thème"), "é");
    auto mode = [&](const char* name) { return fs::status(x.folder / name).permissions() & fs::perms::all; };
    EXPECT_EQ(mode("emu/bin/emulator"), static_cast<fs::perms>(0755));
    EXPECT_EQ(mode("emu/data/big.bin"), static_cast<fs::perms>(0600));
    struct stat st {};
    ASSERT_EQ(::stat((x.folder / "emu/readme").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits are dropped";
}

TEST(ExtractZip, KeepsFilesTheArchiveDoesNotHold) {
    Extraction x;
    x.home.write(x.folder / "old-plugin.so", "old");
    x.home.write(x.folder / "emulator", "old version");
    ASSERT_TRUE(x.run({{"emulator", "new version"}}));
    EXPECT_EQ(read_file(x.folder / "emulator"), "new version");
    EXPECT_EQ(read_file(x.folder / "old-plugin.so"), "old");
}

TEST(ExtractZip, RefusesEntriesThatLeaveTheFolder) {
    const std::string dotdot_prefix = "Archive refusée : l'entrée « ";
    const std::string link_prefix = "Archive refusée : le lien « ";
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string error_start;
    } cases[] = {
        {"absolute name", {{"/tmp/kestrova-absolute-entry", "x"}}, dotdot_prefix},
        {"dot-dot", {{"../outside/escaped", "x"}}, dotdot_prefix},
        {"dot-dot inside a name", {{"emu/../../outside/escaped", "x"}}, dotdot_prefix},
        {"link to /etc", {fixtures::zip_link("etc", "/etc")}, link_prefix},
        {"link climbing out", {fixtures::zip_link("emu/out", "../../outside")}, link_prefix},
        {"link climbing through a later link",
         {fixtures::zip_link("m", "q/.."), fixtures::zip_link("q", ".")},
         link_prefix},
        {"file through a link it made",
         {fixtures::zip_folder("sub/"), fixtures::zip_link("lnk", "sub"), {"lnk/escaped", "x"}},
         dotdot_prefix},
        {"device node", {{"dev", "", ZipMethod::Stored, 020644}}, dotdot_prefix},
    };
    for (const auto& c : cases) {
        Extraction x;
        auto done = x.run(c.entries);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().rfind(c.error_start, 0), 0u) << c.what << ": " << done.error();
        EXPECT_TRUE(x.outside_untouched()) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/kestrova-absolute-entry"));
        EXPECT_FALSE(fs::exists(x.folder / "sub" / "escaped")) << c.what;
    }
}

TEST(ExtractZip, RefusesNamesThatNameNoFile) {
    // The reader drops a trailing "/." and would write such an entry over the folder itself.
    for (const char* name : {"", ".", "./", "/.", "./.", "emu/.."}) {
        for (const ZipEntry& entry :
             {ZipEntry{name, "x"}, fixtures::zip_link(name, "ds"), fixtures::zip_folder(name)}) {
            Extraction x;
            auto done = x.run({{"emu/emulator", "ELF"}, entry});
            ASSERT_FALSE(done) << "« " << name << " » " << entry.mode;
            EXPECT_EQ(done.error().rfind("Archive refusée : l'entrée « ", 0), 0u) << done.error();
            EXPECT_FALSE(fs::is_symlink(x.folder)) << name;
            EXPECT_TRUE(fs::is_directory(x.folder)) << name;
            EXPECT_TRUE(x.outside_untouched()) << name;
        }
    }
}

TEST(ExtractZip, WritesEachNameFromItsPlainComponentsAndOnce) {
    struct Case {
        std::vector<ZipEntry> entries;
        std::optional<std::string> error;  // the refusal, or nothing when it is extracted
    } cases[] = {
        {{{"./emu/emulator", "ELF"}, {"././emu/readme", "r"}}, std::nullopt},  // made from a folder with "./"
        {{{"emu/emulator", "ELF"}, fixtures::zip_folder("emu/")}, std::nullopt},
        {{{"emu/bin\x01x", "x"}}, "Archive refusée : l'entrée « emu/bin\\x01x » porte un nom de fichier invalide"},
        {{{"emu//emulator", "x"}}, "Archive refusée : l'entrée « emu//emulator » porte un nom de fichier invalide"},
        {{{"emu/./emulator", "x"}}, "Archive refusée : l'entrée « emu/./emulator » porte un nom de fichier invalide"},
        {{{"emu/emulator", "one"}, {"emu/emulator", "two"}},
         "Archive refusée : l'entrée « emu/emulator » reprend le nom d'une entrée précédente"},
        {{{"mgba-qt", "ELF"}, fixtures::zip_folder("mgba-qt/")},
         "Archive refusée : l'entrée « mgba-qt/ » reprend le nom d'une entrée précédente"},
        {{{"mgba-qt", "ELF"}, {"mgba-qt/lib.so", "x"}},
         "Archive refusée : l'entrée « mgba-qt/lib.so » reprend le nom d'une entrée précédente"},
        {{fixtures::zip_link("lib", "emu"), fixtures::zip_folder("lib/")},
         "Archive refusée : l'entrée « lib/ » reprend le nom d'une entrée précédente"},
        {{{"..", "x"}}, "Archive refusée : l'entrée « .. » sort du dossier de l'émulateur"},
        {{{"./../x", "x"}}, "Archive refusée : l'entrée « ./../x » sort du dossier de l'émulateur"},
    };
    for (const auto& c : cases) {
        Extraction x;
        auto done = x.run(c.entries);
        const std::string& first = c.entries.front().name;
        if (c.error) {
            EXPECT_EQ(done, tl::unexpected(*c.error)) << first;
        } else {
            ASSERT_TRUE(done) << first << ": " << done.error();
            EXPECT_EQ(read_file(x.folder / "emu" / "emulator"), "ELF") << first;
        }
        EXPECT_TRUE(x.outside_untouched()) << first;
    }
}

// Each name is read as its makers meant it, once, whatever the locale: UTF-8 with the flag;
// without it, the name of an Info-ZIP Unicode path field written for the stored name, else UTF-8
// when the bytes are UTF-8 (as Linux's `zip` writes them in a UTF-8 locale), else code page 437
// (0xFF is a no-break space there, 0xE9 a capital theta). UTF-8 is read strictly: an overlong ".."
// is no UTF-8, and becomes no "..". What goes on disk and into the list of written files is that
// one name, in UTF-8. A name declared UTF-8 that is not cannot be kept as it is: the whole archive
// is refused and leaves nothing behind.
TEST(ExtractZip, ReadsEachNameAsItsEntryDeclaresIt) {
    auto flagged = [](std::string name) { return ZipEntry{std::move(name), "data"}; };
    auto legacy = [](std::string name) { return fixtures::zip_legacy_name(std::move(name), "data"); };
    // An entry whose Unicode path field names it `unicode`, written for the name `written_for`.
    auto with_field = [](ZipEntry entry, const std::string& written_for, const std::string& unicode) {
        entry.extra = fixtures::zip_unicode_path_field(written_for, unicode);
        return entry;
    };
    auto link = [](std::string name, std::string target, bool utf8) {
        auto entry = fixtures::zip_link(std::move(name), std::move(target));
        entry.utf8_name = utf8;
        return entry;
    };
    const std::string refused_second =
        "Archive refusée : le nom de l'entrée n° 2 (après « first ») n'est pas de l'UTF-8 valide, alors que "
        "l'archive le déclare ainsi";
    struct Case {
        ZipEntry entry;
        std::string written;  // the name on disk; empty when the archive is refused
        std::string error = "";
    } cases[] = {
        {legacy("mGBA-\xff/mgba-qt"), "mGBA-\u00a0/mgba-qt"},
        {legacy("lang/fr\xe9.qm"), "lang/fr\u0398.qm"},
        {legacy("plain/ascii"), "plain/ascii"},
        // As Debian's `zip` writes them in a UTF-8 locale: UTF-8, neither flagged nor given a field.
        {legacy("lang/caf\xc3\xa9.qm"), "lang/café.qm"},
        {legacy("\xc3\x89mulateur/run"), "Émulateur/run"},
        {legacy("lang/\xc0\xae\xc0\xae/x"), "lang/\u2514\u00ab\u2514\u00ab/x"},
        {legacy("surrogate-\xed\xa0\x80"), "surrogate-\u03c6\u00e1\u00c7"},
        {with_field(legacy("lang/fr\xe9.qm"), "lang/fr\xe9.qm", "lang/fré.qm"), "lang/fré.qm"},
        // A field written for another name is stale, one whose name is no UTF-8 says nothing, and
        // the flag is read before any field.
        {with_field(legacy("lang/fr\xe9.qm"), "lang/fr\xe9", "lang/fré.qm"), "lang/fr\u0398.qm"},
        {with_field(legacy("lang/fr\xe9.qm"), "lang/fr\xe9.qm", "lang/fr\xe9.qm"), "lang/fr\u0398.qm"},
        {with_field(flagged("caf\xc3\xa9"), "caf\xc3\xa9", "autre"), "café"},
        {flagged("caf\xc3\xa9/th\xc3\xa8me"), "café/thème"},
        {flagged("mGBA-\xff/mgba-qt"), "", refused_second},
        {flagged("lang/\xc0\xae\xc0\xae/x"), "", refused_second},
        {with_field(flagged("mGBA-\xff/mgba-qt"), "mGBA-\xff/mgba-qt", "mGBA/mgba-qt"), "", refused_second},
        {link("current", "mGBA-\xff", true), "",
         "Archive refusée : l'entrée « current » est un lien dont la cible n'est pas de l'UTF-8 valide, alors "
         "que l'archive le déclare ainsi"},
    };
    struct LocaleBack {
        std::string previous = ::setlocale(LC_ALL, nullptr);
        ~LocaleBack() { ::setlocale(LC_ALL, previous.c_str()); }
    } locale_back;
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(::setlocale(LC_ALL, locale), nullptr) << locale;
        for (const auto& c : cases) {
            const std::string what = std::string(locale) + ": " + text::utf8_escaped(c.entry.name);
            Extraction x;
            auto done = x.run({{"first", "x"}, c.entry});
            if (!c.error.empty()) {
                EXPECT_EQ(done, tl::unexpected(c.error)) << what;
                EXPECT_TRUE(fs::is_empty(x.folder)) << what;
                continue;
            }
            ASSERT_TRUE(done) << what << ": " << done.error();
            EXPECT_EQ(done->files, (std::vector<fs::path>{"first", c.written})) << what;
            EXPECT_EQ(read_file(x.folder / c.written), "data") << what;
        }
        // A link's target is read as its name is, by the link's own flag, even when the name alone
        // reads the same either way: UTF-8 with it; without it, UTF-8 when it is, code page 437
        // when it is not. Its UTF-8 stays as written, as a name's does: a decomposed "é" is not
        // composed.
        Extraction x;
        auto done = x.run({fixtures::zip_legacy_name("mGBA-\xff/mgba-qt", "legacy"),
                           link("current", "mGBA-\xff/mgba-qt", false), flagged("\xc3\xa9t\xc3\xa9/mgba-qt"),
                           link("latest", "\xc3\xa9t\xc3\xa9/mgba-qt", true),
                           link("\xc3\x89mulateur", "\xc3\xa9t\xc3\xa9/mgba-qt", false),
                           link("decomposed", "e\xcc\x81t\xc3\xa9/mgba-qt", true)});
        ASSERT_TRUE(done) << locale << ": " << done.error();
        EXPECT_EQ(fs::read_symlink(x.folder / "current"), "mGBA-\u00a0/mgba-qt") << locale;
        EXPECT_EQ(read_file(x.folder / "current"), "legacy") << locale;
        EXPECT_EQ(fs::read_symlink(x.folder / "latest"), "été/mgba-qt") << locale;
        EXPECT_EQ(read_file(x.folder / "latest"), "data") << locale;
        EXPECT_EQ(fs::read_symlink(x.folder / "Émulateur"), "été/mgba-qt") << locale;
        EXPECT_EQ(read_file(x.folder / "Émulateur"), "data") << locale;
        EXPECT_EQ(fs::read_symlink(x.folder / "decomposed"), "e\u0301té/mgba-qt") << locale;
    }
}

// Each name goes with its own entry's data, whatever order the central directory lists the
// entries in, and in an archive with data put before it (a self-extracting one, whose offsets do
// not count that data). A central directory that lists one entry twice is refused before anything
// is written: the two names would share one entry's data.
TEST(ExtractZip, GivesEachEntryTheNameOfItsOwnRecord) {
    const std::vector<ZipEntry> entries = {{"emu/a", "A"},
                                           fixtures::zip_legacy_name("emu/caf\xc3\xa9", "BB"),
                                           {"emu/ccc", "CCC", ZipMethod::Zstd}};
    Extraction x;
    auto done = engines::extract_zip(fixtures::zip_bytes(entries, {2, 0, 1}), x.folder);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->files, (std::vector<fs::path>{"emu/a", "emu/café", "emu/ccc"}));
    EXPECT_EQ(read_file(x.folder / "emu" / "a"), "A");
    EXPECT_EQ(read_file(x.folder / "emu" / "café"), "BB");
    EXPECT_EQ(read_file(x.folder / "emu" / "ccc"), "CCC");

    Extraction prefixed;
    done = engines::extract_zip("#!/bin/sh\nexit 0\n" + fixtures::zip_bytes(entries, {1, 2, 0}), prefixed.folder);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->files, (std::vector<fs::path>{"emu/a", "emu/café", "emu/ccc"}));
    EXPECT_EQ(read_file(prefixed.folder / "emu" / "café"), "BB");

    Extraction twice;
    auto refused = engines::extract_zip(fixtures::zip_bytes(entries, {0, 1, 1, 2}), twice.folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Archive illisible : ", 0), 0u) << refused.error();
    EXPECT_TRUE(fs::is_empty(twice.folder));
}

// Names and data come from one central directory. An archive whose two end records, the Zip64
// one and the 32-bit one, name two directories is refused before anything is written, whichever
// of them libarchive, which reads the data, would take (the Zip64 one only when its locator counts
// one disk and it states a size of 56 bytes to 16 KiB). End records that agree are read, the
// 32-bit one's values standing for the Zip64 ones or not, and a directory no end record names is not.
TEST(ExtractZip, ReadsNamesAndDataFromOneCentralDirectory) {
    const std::vector<ZipEntry> entries = {{"mGBA-1.0.0/one.txt", "AAAAA", ZipMethod::Stored},
                                           {"mGBA-1.0.0/x.txt", "BBBBB", ZipMethod::Stored},
                                           {"mGBA-1.0.0/mgba-qt", "ELF 1", ZipMethod::Stored, 0100755}};
    // The Zip64 end record names a directory listing one.txt, the 32-bit one a directory listing
    // x.txt, found where libarchive looks for it when it passes over the Zip64 one.
    auto two = [&](std::uint32_t locator_disks, std::uint64_t zip64_stated_size = 44) {
        return fixtures::zip_bytes(entries, fixtures::ZipEnd{.directories = {{0, 2}, {1, 2}},
                                                             .zip64_names = 0,
                                                             .locator_disks = locator_disks,
                                                             .zip64_stated_size = zip64_stated_size,
                                                             .size_counts_zip64_end = true});
    };
    const std::string two_directories =
        "Archive illisible : ses fins de répertoire central Zip64 et 32 bits ne désignent pas le même répertoire";
    using Files = std::map<std::string, std::string>;
    const Files all = {{"one.txt", "AAAAA"}, {"x.txt", "BBBBB"}, {"mgba-qt", "ELF 1"}};
    struct Case {
        const char* what;
        std::string zip;
        Files files;             // what is written in mGBA-1.0.0
        std::string error = "";  // or why the archive is refused
    } cases[] = {
        {"a locator counting no disk", two(0), {}, two_directories},
        {"a locator counting two disks", two(2), {}, two_directories},
        {"a Zip64 record stating less than its 56 bytes", two(1, 43), {}, two_directories},
        {"a Zip64 record stating more than 16 KiB", two(1, 16373), {}, two_directories},
        {"a Zip64 record libarchive takes", two(1), {}, two_directories},
        {"the 32-bit values standing for the Zip64 ones",
         fixtures::zip_bytes(entries, fixtures::ZipEnd{.zip64_names = 0, .marks_in_32bit_end = true}), all},
        {"the same values in both", fixtures::zip_bytes(entries, fixtures::ZipEnd{.zip64_names = 0}), all},
        {"both naming the second of two directories",
         fixtures::zip_bytes(entries, fixtures::ZipEnd{.directories = {{0, 2}, {1, 2}}, .zip64_names = 1}),
         {{"x.txt", "BBBBB"}, {"mgba-qt", "ELF 1"}}},
    };
    for (const auto& c : cases) {
        Extraction x;
        auto done = engines::extract_zip(c.zip, x.folder);
        if (!c.error.empty()) {
            EXPECT_EQ(done, tl::unexpected(c.error)) << c.what;
            EXPECT_TRUE(fs::is_empty(x.folder)) << c.what;
            continue;
        }
        ASSERT_TRUE(done) << c.what << ": " << done.error();
        Files written;
        for (const auto& file : fs::directory_iterator(x.folder / "mGBA-1.0.0"))
            written[file.path().filename()] = read_file(file.path());
        EXPECT_EQ(written, c.files) << c.what;
    }
}

TEST(ExtractZip, RefusesArchivesThatUnpackToFarMoreThanTheyHold) {
    // Small limits stand in for the real ones: 1 MB in all, 10 times the archive past 100 kB.
    const engines::UnpackLimits limits{1'000'000, 10, 100'000, 50};
    const std::string zeros(2'000'000, '\0');
    std::vector<ZipEntry> many;
    for (int i = 0; i < 51; ++i) many.push_back({"f" + std::to_string(i), "x"});
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string error_start;
    } cases[] = {
        {"stated sizes over the total",
         {{"a.bin", zeros.substr(0, 600'000)}, {"b.bin", zeros.substr(0, 600'000)}},
         "Archive refusée : son contenu dépasserait 1 Mio"},
        {"over ten times the archive",
         {{"a.bin", zeros.substr(0, 200'000)}},
         "Archive refusée : son contenu dépasserait 1 Mio"},
        {"more entries than a release has", many, "Archive refusée : plus de 50 entrées"},
        {"a header that lies about the size",
         {{"a.bin", zeros, ZipMethod::Deflate, 0100644, 10}},
         "Archive refusée : son contenu dépasserait 1 Mio"},
        {"a zstd header that lies",
         {{"a.bin", zeros, ZipMethod::Zstd, 0100644, 10}},
         "Archive refusée : son contenu dépasserait 1 Mio"},
    };
    for (const auto& c : cases) {
        Extraction x;
        auto done = x.run(c.entries, limits);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().rfind(c.error_start, 0), 0u) << c.what << ": " << done.error();
        EXPECT_TRUE(fs::is_empty(x.folder)) << c.what << ": refused before writing, or its writing removed";
    }
    // Within the limits: 90 kB from a tiny archive is below the point where the ratio counts.
    Extraction x;
    EXPECT_TRUE(x.run({{"a.bin", zeros.substr(0, 90'000)}}, limits));
}

TEST(ExtractZip, AFailureRemovesWhatItCreatedAndKeepsWhatWasThere) {
    Extraction x;
    x.home.write(x.folder / "emu" / "settings.ini", "mine");
    x.home.write(x.folder / "emu" / "emulator", "old version");
    auto done = x.run({{"emu/emulator", "new version"},
                       {"emu/plugins/new.so", "new"},
                       {"emu/lib/big.bin", std::string(3'000'000, 'b'), ZipMethod::Deflate, 0100644, 10},
                       {"emu/later", "never written"}},
                      {1'000'000, 100, 0, 100});
    ASSERT_FALSE(done);
    EXPECT_EQ(read_file(x.folder / "emu" / "settings.ini"), "mine");
    EXPECT_EQ(read_file(x.folder / "emu" / "emulator"), "new version") << "a complete file of the new release stays";
    EXPECT_FALSE(fs::exists(x.folder / "emu" / "plugins"));
    EXPECT_FALSE(fs::exists(x.folder / "emu" / "lib"));
    EXPECT_FALSE(fs::exists(x.folder / "emu" / "later"));

    // Removing never follows a link the archive made to reach a file it did not create.
    auto hostile = x.run({fixtures::zip_folder("sub/"), fixtures::zip_link("lnk", "emu"), {"lnk/settings.ini", "x"}});
    ASSERT_FALSE(hostile);
    EXPECT_EQ(read_file(x.folder / "emu" / "settings.ini"), "mine");
    EXPECT_FALSE(fs::exists(x.folder / "sub"));
    EXPECT_FALSE(fs::exists(x.folder / "lnk"));
}

TEST(ExtractZip, ReplacesALinkInsteadOfWritingThroughIt) {
    Extraction x;
    x.home.write(x.outside / "victim", "precious");
    x.home.write(x.folder / "bin" / ".keep", "");
    fs::create_symlink(x.outside / "victim", x.folder / "emulator");
    fs::create_symlink(x.outside, x.folder / "plugins");

    ASSERT_TRUE(x.run({{"emulator", "new"}}));
    EXPECT_EQ(read_file(x.outside / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(x.folder / "emulator"));
    EXPECT_EQ(read_file(x.folder / "emulator"), "new");

    auto through = x.run({{"plugins/evil.so", "x"}});
    ASSERT_FALSE(through);
    EXPECT_FALSE(fs::exists(x.outside / "evil.so"));
}

TEST(ExtractZip, ReportsDamagedArchives) {
    Extraction x;
    std::string whole = fixtures::zip_bytes({{"emulator", std::string(50'000, 'e'), ZipMethod::Deflate, 0100755}});
    for (std::string bytes :
         {std::string("<html>not a zip</html>"), whole.substr(0, whole.size() / 2), std::string()}) {
        auto done = engines::extract_zip(bytes, x.folder);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().rfind("Archive illisible : ", 0), 0u) << done.error();
    }
    std::string corrupt = whole;
    corrupt[45] ^= 0x55;  // inside the compressed data
    auto done = engines::extract_zip(corrupt, x.folder);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind("Archive illisible : ", 0), 0u) << done.error();
}

// An engine folder with an older release and the user's own files beside it, and stale leftovers
// of an install that stopped midway.
struct InstalledFolder {
    TempHome home;
    fs::path engines = home.root() / "engines";
    fs::path folder = engines / "gba";
    InstalledFolder() {
        home.write(folder / "emulator", "old");
        home.write(folder / "portable.ini", "mine");
        fs::permissions(folder / "portable.ini", static_cast<fs::perms>(0600));
        home.write(folder / "emu-1" / "bin" / "emu", "release 1");
        home.write(folder / "shared" / "data", "old data");
        home.write(folder / "shared" / "user.cfg", "user");
        home.write(folder / "saves" / "a.sav", "save");
        fs::permissions(folder / "saves", static_cast<fs::perms>(0700));
        fs::permissions(folder, static_cast<fs::perms>(0750));
        fs::create_symlink("emu-1/bin/emu", folder / "current");
        fs::create_symlink("/etc/hostname", folder / "outside-link");
        home.write(engines / ".gba.kestrova-staging" / "junk", "left by a crash");
        home.write(engines / ".gba.kestrova-old" / "junk", "left by a crash");
    }
    std::vector<fs::path> beside_the_folder() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(engines)) names.push_back(entry.path().filename());
        return names;
    }
};

TEST(ReplaceFolder, TakesThePlaceWholeAndCarriesOverWhatTheReleaseDoesNotShip) {
    InstalledFolder x;
    auto before = fixtures::snapshot(x.folder);
    auto done = engines::replace_folder(x.folder, [&](const fs::path& staging) -> Result<fs::path> {
        EXPECT_EQ(staging.parent_path(), fs::canonical(x.engines));
        x.home.write(staging / "emulator", "new");
        x.home.write(staging / "shared" / "data", "new data");
        x.home.write(staging / "saves", "a file where the old folder had a folder");
        return fs::path("emulator");
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, x.folder / "emulator");
    auto after = fixtures::snapshot(x.folder);
    EXPECT_EQ(after["emulator"], "f 644 new");
    EXPECT_EQ(after["shared/data"], "f 644 new data");
    EXPECT_EQ(after["saves"], "f 644 a file where the old folder had a folder") << "the release wins over an old name";
    EXPECT_EQ(after.count("saves/a.sav"), 0u);
    for (const char* kept :
         {"portable.ini", "emu-1", "emu-1/bin", "emu-1/bin/emu", "shared/user.cfg", "current", "outside-link"})
        EXPECT_EQ(after[kept], before[kept]) << kept << ": carried over with its mode, links as links";
    EXPECT_EQ(fs::status(x.folder).permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(x.beside_the_folder(), std::vector<fs::path>{"gba"}) << "no staging folder, no leftover";
}

TEST(ReplaceFolder, AFailedBuildLeavesTheFolderAsItWas) {
    InstalledFolder x;
    auto before = fixtures::snapshot(x.folder);
    auto done = engines::replace_folder(x.folder, [&](const fs::path& staging) -> Result<fs::path> {
        x.home.write(staging / "emulator", "half of a new release");
        x.home.write(staging / "read-only" / "data", "a release may make a folder read-only");
        fs::permissions(staging / "read-only", static_cast<fs::perms>(0555));
        return fail("damaged");
    });
    EXPECT_EQ(done, tl::unexpected(std::string("damaged")));
    EXPECT_EQ(fixtures::differences(before, fixtures::snapshot(x.folder)), "");
    EXPECT_EQ(x.beside_the_folder(), std::vector<fs::path>{"gba"});
}

// The caller records the new executable's path (the settings) once the new release has taken the
// old one's place, holding the old files too, so that whatever ran before still runs meanwhile; a
// record that fails puts the old folder back. What it leaves behind of the old folder goes then,
// never what the new release wrote.
TEST(ReplaceFolder, TheHookAfterTheSwapFindsTheNewReleaseInPlaceBesideTheOldOne) {
    for (bool recorded : {false, true}) {
        InstalledFolder x;
        auto before = fixtures::snapshot(x.folder);
        std::vector<fs::path> hooked;
        auto build = [&](const fs::path& staging) -> Result<fs::path> {
            x.home.write(staging / "emu-2" / "emu", "release 2");
            return fs::path("emu-2/emu");
        };
        auto after_swap = [&](const fs::path& built) -> Result<engines::LeftBehind> {
            hooked.push_back(built);
            EXPECT_EQ(read_file(built), "release 2") << "in place";
            EXPECT_EQ(read_file(x.folder / "emu-1" / "bin" / "emu"), "release 1") << "the old one still there";
            EXPECT_EQ(read_file(x.folder / "emulator"), "old");
            if (!recorded) return fail("settings not written");
            return engines::LeftBehind{"emu-1", "saves", "emu-2", "shared/user.cfg", ".."};
        };
        auto done = engines::replace_folder(x.folder, build, {.before_swap = {}, .after_swap = after_swap});
        EXPECT_EQ(hooked, std::vector<fs::path>{x.folder / "emu-2" / "emu"}) << recorded;
        if (recorded) {
            EXPECT_EQ(done, x.folder / "emu-2" / "emu");
            EXPECT_EQ(read_file(x.folder / "emu-2" / "emu"), "release 2");
            EXPECT_FALSE(fs::exists(x.folder / "emu-1"));
            EXPECT_FALSE(fs::exists(x.folder / "saves"));
            EXPECT_EQ(read_file(x.folder / "shared" / "user.cfg"), "user") << "only names at the top are left behind";
            EXPECT_EQ(read_file(x.folder / "portable.ini"), "mine");
            EXPECT_EQ(fs::status(x.folder).permissions(), static_cast<fs::perms>(0750));
        } else {
            EXPECT_EQ(done, tl::unexpected(std::string("settings not written")));
            EXPECT_EQ(fixtures::differences(before, fixtures::snapshot(x.folder)), "");
        }
        EXPECT_EQ(x.beside_the_folder(), std::vector<fs::path>{"gba"}) << recorded;
    }
}

// A replacement killed midway leaves a staging folder, or the old folder kept aside: the next
// start clears both, puts an old folder that never got its place back there, and leaves alone
// the folders whose replacement runs now.
TEST(ReplaceFolder, TheNextStartClearsWhatAKilledReplacementLeft) {
    TempHome home;
    const fs::path engines = home.root() / "engines";
    home.write(engines / "gba" / "mgba", "installed");
    home.write(engines / ".gba.kestrova-staging" / "mgba", "half a release");
    home.write(engines / ".ps1.kestrova-old" / "duckstation", "moved aside");
    home.write(engines / ".nes.kestrova-staging" / "mesen", "being written");
    for (const char* name : {".gba.kestrova-lock", ".ps1.kestrova-lock"}) home.write(engines / name, "");
    auto writing = engines::lock_folder(engines / "nes");
    ASSERT_TRUE(writing) << writing.error();

    engines::clear_stopped_replacements(engines);
    EXPECT_EQ(read_file(engines / "gba" / "mgba"), "installed");
    EXPECT_FALSE(fs::exists(engines / ".gba.kestrova-staging"));
    EXPECT_EQ(read_file(engines / "ps1" / "duckstation"), "moved aside");
    EXPECT_FALSE(fs::exists(engines / ".ps1.kestrova-old"));
    EXPECT_EQ(read_file(engines / ".nes.kestrova-staging" / "mesen"), "being written");
}

// The records name the entries an update may remove: only plain names at the top of the install
// folder are read, never one that reaches elsewhere or that a NUL would cut short for the system.
TEST(ReleaseRecords, ReadOnlyPlainNamesAtTheTopOfTheFolder) {
    TempHome home;
    const fs::path folder = home.root() / "engines" / "gba";
    const std::string names[] = {"mGBA-1", "..", ".", "/home", "a/b", "../gb", std::string("mGBA-1\0x", 8), ""};
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& name : names) entries[name] = {{"version", "1"}, {"files", nlohmann::json::object()}};
    home.write(folder / engines::RELEASE_RECORDS, nlohmann::json{{"entries", entries}}.dump());

    std::vector<std::string> read;
    for (const auto& [name, entry] : engines::read_records(folder).entries) read.push_back(name);
    EXPECT_EQ(read, std::vector<std::string>{"mGBA-1"});
}

// The records are text: a file whose name is no UTF-8 would be noted under another name than the
// one on disk, and taken at every later update for a file the user changed.
TEST(ReleaseRecords, RefuseANameTheyCouldNotHoldAsItIs) {
    TempHome home;
    const fs::path staging = home.root() / "engines" / ".gba.staging", folder = home.root() / "engines" / "gba";
    fs::create_directories(folder);
    home.write(staging / "mGBA" / "mgba-qt", "ELF");
    home.write(staging / "mGBA" / "lang" / "fr\xe9.qm", "fr");
    EXPECT_EQ(engines::record_release(staging, folder, "1.0"),
              tl::unexpected(std::string("Nom de fichier refusé dans la release : « mGBA/lang/fr\\xE9.qm »")));
    EXPECT_FALSE(fs::exists(staging / engines::RELEASE_RECORDS));
}

// What a settings record stores for an installed program is its path's own bytes, and only for a
// program that is there and can run: anything else would leave a stored path naming no program.
TEST(StoredPath, IsTheProgramsOwnNameAndOnlyForAProgramThatRuns) {
    TempHome home;
    const fs::path folder = home.root() / "engines" / "gba";
    auto runnable = [&](const fs::path& path) {
        home.write(path, "ELF");
        fs::permissions(path, static_cast<fs::perms>(0755));
        return path;
    };
    const fs::path accented = runnable(folder / "mGBA-\u00a0é" / "mgba-qt");
    const fs::path raw = runnable(folder / "mGBA-\xff" / "mgba-qt");
    const fs::path plain = home.write(folder / "plain" / "mgba-qt", "ELF");
    fs::create_directories(folder / "a-folder");
    struct Case {
        fs::path program;
        Result<std::string> expected;
    } cases[] = {
        {accented, accented.string()},
        {raw, tl::unexpected("Installation refusée : le chemin « " + (folder / "mGBA-\\xFF" / "mgba-qt").string() +
                             " » ne peut pas être enregistré tel quel")},
        {folder / "missing" / "mgba-qt",
         tl::unexpected("Installation refusée : l'exécutable installé « " + (folder / "missing" / "mgba-qt").string() +
                        " » est introuvable ou ne peut pas être lancé")},
        {plain, tl::unexpected("Installation refusée : l'exécutable installé « " + plain.string() +
                               " » est introuvable ou ne peut pas être lancé")},
        {folder / "a-folder",
         tl::unexpected("Installation refusée : l'exécutable installé « " + (folder / "a-folder").string() +
                        " » est introuvable ou ne peut pas être lancé")},
    };
    for (const auto& c : cases) EXPECT_EQ(engines::stored_path_text(c.program), c.expected) << c.program;
}

// Writes into `ready` a release of one program, its marker and its records, as an install does
// before it carries the old files of `folder` over.
void write_release(const fs::path& ready, const fs::path& folder, const fs::path& program, const std::string& bytes) {
    std::filesystem::create_directories((ready / program).parent_path());
    std::ofstream(ready / program, std::ios::binary) << bytes;
    std::ofstream(ready / engines::VERSION_MARKER) << "2";
    ASSERT_TRUE(engines::record_release(ready, folder, "2"));
}

// An install was killed once its new content was whole, before that took the folder's place,
// while the settings already named its program (the user removed the release and installed it
// again): the next start finishes it with the folder as it is now, what came to it since included,
// a file replaced since with its new bytes and one removed since left out. A
// new content the install did not finish (killed while it wrote the release or carried the old
// files over) is cleared even when a stored path names its program, and the folder stays.
TEST(ReplaceFolder, TheNextStartFinishesOnlyAWholeNewContentThatAStoredPathNames) {
    TempHome home;
    const fs::path engines = home.root() / "engines";
    home.write(engines / "gba" / "mGBA-1" / "mgba", "release 1");
    home.write(engines / "gba" / "portable.ini", "mine");
    home.write(engines / "gba" / "saves" / "late.sav", "written after the kill");
    home.write(engines / "gba" / "saves" / "game.sav", "save 2");
    const fs::path ready = engines / ".gba.kestrova-ready";
    write_release(ready, engines / "gba", "mGBA-2/mgba", "release 2");
    // The old files as they were carried over before the kill.
    home.write(ready / "mGBA-1" / "mgba", "release 1");
    home.write(ready / "portable.ini", "mine");
    home.write(ready / "saves" / "game.sav", "save 1");
    home.write(ready / "removed.ini", "removed from the folder since");
    home.write(engines / "nes" / "mesen-1" / "mesen", "release 1");
    home.write(engines / "nes" / "portable.ini", "mine");
    home.write(engines / ".nes.kestrova-staging" / "mesen-2" / "mesen", "half a release");
    home.write(engines / "ps1" / "duck-1" / "duck", "release 1");
    home.write(engines / ".ps1.kestrova-ready" / "duck-2" / "duck", "no stored path names it");
    for (const char* name : {".gba.kestrova-lock", ".nes.kestrova-lock", ".ps1.kestrova-lock"})
        home.write(engines / name, "");
    for (const auto& program :
         {engines / ".gba.kestrova-ready" / "mGBA-2" / "mgba", engines / ".nes.kestrova-staging" / "mesen-2" / "mesen",
          engines / ".ps1.kestrova-ready" / "duck-2" / "duck"})
        fs::permissions(program, fs::perms::owner_all);
    fs::permissions(engines / "gba", static_cast<fs::perms>(0750));

    engines::clear_stopped_replacements(engines,
                                        {engines / "gba" / "mGBA-2" / "mgba", engines / "nes" / "mesen-2" / "mesen",
                                         engines / "ps1" / "duck-1" / "duck"});
    EXPECT_EQ(read_file(engines / "gba" / "mGBA-2" / "mgba"), "release 2");
    for (const char* kept : {"mGBA-1/mgba", "portable.ini", "saves/late.sav"})
        EXPECT_TRUE(fs::exists(engines / "gba" / kept)) << kept;
    EXPECT_EQ(read_file(engines / "gba" / "saves" / "late.sav"), "written after the kill");
    EXPECT_EQ(read_file(engines / "gba" / "saves" / "game.sav"), "save 2");
    EXPECT_FALSE(fs::exists(engines / "gba" / "removed.ini"));
    EXPECT_EQ(fs::status(engines / "gba").permissions(), static_cast<fs::perms>(0750));
    EXPECT_FALSE(fs::exists(engines / "nes" / "mesen-2"));
    EXPECT_EQ(read_file(engines / "nes" / "mesen-1" / "mesen"), "release 1");
    EXPECT_EQ(read_file(engines / "nes" / "portable.ini"), "mine");
    EXPECT_EQ(read_file(engines / "ps1" / "duck-1" / "duck"), "release 1");
    EXPECT_FALSE(fs::exists(engines / "ps1" / "duck-2"));
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(engines)) beside.insert(entry.path().filename());
    EXPECT_EQ(beside, (std::set<std::string>{".gba.kestrova-lock", ".nes.kestrova-lock", ".ps1.kestrova-lock", "gba",
                                             "nes", "ps1"}));
}

// A program running from the folder or working in it when the program starts again (an emulator
// started before a crash, or by hand) keeps the awaited update waiting until it has ended.
TEST(ReplaceFolder, TheNextStartLeavesAFolderAProgramStillRunsFromOrWorksIn) {
    TempHome home;
    const fs::path engines = home.root() / "engines";
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::optional<fs::path> working_dir;
    } cases[] = {
        {"runs from it", {(engines / "gba" / "tools" / "helper").string(), "60"}, std::nullopt},
        {"works in it", {"/bin/sleep", "60"}, engines / "gba" / "saves"},
    };
    for (const auto& c : cases) {
        fs::remove_all(engines);
        home.write(engines / "gba" / "mGBA-1" / "mgba", "release 1");
        home.write(engines / "gba" / "saves" / "late.sav", "written while it runs");
        home.write(engines / "gba" / "tools" / "helper", read_file("/bin/sleep"));
        fs::permissions(engines / "gba" / "tools" / "helper", fs::perms::owner_all);
        write_release(engines / ".gba.kestrova-ready", engines / "gba", "mGBA-2/mgba", "release 2");
        home.write(engines / ".gba.kestrova-lock", "");
        fs::permissions(engines / ".gba.kestrova-ready" / "mGBA-2" / "mgba", fs::perms::owner_all);
        process::SpawnOptions options;
        options.working_dir = c.working_dir;
        auto running = process::spawn(c.argv, options);
        ASSERT_TRUE(running) << c.what << ": " << running.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        engines::clear_stopped_replacements(engines, {engines / "gba" / "mGBA-2" / "mgba"});
        EXPECT_EQ(read_file(engines / "gba" / "mGBA-1" / "mgba"), "release 1") << c.what;
        EXPECT_EQ(read_file(engines / "gba" / "saves" / "late.sav"), "written while it runs") << c.what;
        EXPECT_FALSE(fs::exists(engines / "gba" / "mGBA-2")) << c.what;
        EXPECT_TRUE(fs::exists(engines / ".gba.kestrova-ready" / "mGBA-2" / "mgba")) << c.what;

        // Once it has ended, the same start finishes the update.
        ::kill(*running, SIGKILL);
        process::reap(*running);
        engines::clear_stopped_replacements(engines, {engines / "gba" / "mGBA-2" / "mgba"});
        EXPECT_EQ(read_file(engines / "gba" / "mGBA-2" / "mgba"), "release 2") << c.what;
        EXPECT_EQ(read_file(engines / "gba" / "saves" / "late.sav"), "written while it runs") << c.what;
    }
}

}  // namespace
