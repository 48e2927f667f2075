// Save backups end to end: real saves beside DS games of a real library and in a GameCube/Wii
// user folder, archives written by the commands and read back by Python's zipfile and unzip,
// restores of good, damaged and hostile archives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "backup.h"
#include "fake_opener.h"
#include "game_files.h"
#include "library.h"
#include "temp_home.h"
#include "temporary_writer.h"
#include "test_app.h"
#include "util/outside_path.h"
#include "util/process.h"
#include "util/text.h"

using engines::types::System;
namespace fs = std::filesystem;

namespace {

// Debian's own interpreter: quick to start, and the one scripts/install-deps installs.
const std::string PYTHON = "/usr/bin/python3";

// The error create_backup answers when no DS save beside a library game and no emulator save is
// found; it is compared verbatim.
constexpr const char* NOTHING_FOUND =
    "Aucune sauvegarde de jeu trouvée (DS : fichiers .sav à côté des ROM ; Dolphin : dossiers GC/Wii)";

// Runs a shell command line built by the test itself; answers its exit status and output.
std::pair<int, std::string> run(const std::string& command) {
    // popen hands the line to /bin/sh with stderr merged into the captured output, and the status
    // is decoded with WEXITSTATUS. The answer is -1 and empty when the pipe cannot be opened.
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, ""};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    return {WEXITSTATUS(status), output};
}

// Describes an archive as Python's zipfile reads it: each entry's name, method, DOS time,
// flags, sizes and the size zlib gives at level 6, the manifest's text, and testzip's verdict.
const char* DESCRIBE_ZIP = R"(
import json, sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
entries = []
for i in z.infolist():
    data = z.read(i)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    entries.append({"name": i.filename, "method": i.compress_type, "time": list(i.date_time), "flags": i.flag_bits,
                    "size": i.file_size, "packed": i.compress_size, "level6": len(c.compress(data) + c.flush()),
                    "extra": len(i.extra), "comment": len(i.comment)})
print(json.dumps({"entries": entries, "manifest": z.read("manifest.json").decode(), "bad": z.testzip(),
                  "comment": len(z.comment)}))
)";

// Writes an archive as a third party could: (name, content, is a symbolic link) entries.
const char* MAKE_ZIP = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, content, link in json.load(open(sys.argv[2])):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = (0o120777 if link else 0o100644) << 16
        z.writestr(info, content)
)";

// Paths for one test below a fresh TempHome: games, where DS saves sit beside ROMs; the emulator's
// user folder below the home's data folder; and the folder the commands write archives to. home is
// declared first because the three paths are initialised from it.
struct Fixture {
    TempHome home;
    TestApp app;
    fs::path games = home.root() / "games";
    fs::path dolphin = home.root() / "data" / "dolphin-emu";
    fs::path backups = home.data_dir() / "backups";

    // Opens the library database, writes a small ROM file, inserts it with its stem as title and
    // optionally marks it hidden. A failing ASSERT here only leaves this helper, so the calling
    // test carries on.
    void add_game(const fs::path& path, System system, bool hidden = false) {
        auto db = commands::open_db().value();
        write(path, "rom");
        ASSERT_TRUE(library::insert_game_full(db, path.string(), system, path.stem().string(), {}, {}, {}));
        if (hidden) {
            ASSERT_TRUE(db.execute("UPDATE games SET hidden = 1 WHERE path = ?1", {path.string()}));
        }
    }
    // Creates the parent folders first, and writes in binary so that the bytes land exactly as
    // given.
    static void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    Result<Json> call(const std::string& name, const Json& args = Json::object()) { return app.call(name, args); }
    // Sorted file names in the archive folder, or empty when the folder does not exist yet. The
    // program's own names are zero-padded, so they sort by number.
    std::vector<std::string> archives() const {
        std::vector<std::string> names;
        if (fs::is_directory(backups))
            for (const auto& entry : fs::directory_iterator(backups)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs the description script with the system Python and parses its JSON. A failing script is
    // recorded as a test failure and answers a null Json.
    Json describe(const fs::path& archive) const {
        auto script = home.write("describe.py", DESCRIBE_ZIP);
        auto [status, output] = run(PYTHON + " '" + script.string() + "' '" + archive.string() + "'");
        EXPECT_EQ(status, 0) << output;
        return status == 0 ? Json::parse(output) : Json();
    }
    // Writes the entries as JSON and has the Python script build the archive in the archive
    // folder, creating it. Each entry is [name, content, is_link]; a link entry is stored with a
    // Unix symbolic-link mode and its content as the target.
    fs::path make_zip(const std::string& name, const Json& entries) const {
        auto script = home.write("make.py", MAKE_ZIP);
        auto spec = home.write("spec.json", entries.dump());
        auto archive = backups / name;
        fs::create_directories(backups);
        auto [status, output] =
            run(PYTHON + " '" + script.string() + "' '" + archive.string() + "' '" + spec.string() + "'");
        EXPECT_EQ(status, 0) << output;
        return archive;
    }
    // Appends manifest.json after the given entries, so it is always the archive's last entry.
    void manifest_zip(const std::string& name, const Json& manifest, Json entries = Json::array()) const {
        entries.push_back({"manifest.json", manifest.dump(), false});
        make_zip(name, entries);
    }
};

// The answer of a restore that wrote some files and not others.
Result<Json> incomplete(std::size_t not_restored, std::size_t listed) {
    // For example, incomplete(1, 2) means one of two manifest entries was not written.
    return fail("Restauration incomplète : " + std::to_string(not_restored) + " fichier(s) non restauré(s) sur " +
                std::to_string(listed) + " ; le journal les nomme.");
}

// Bytes that deflate cannot shrink, so that offsets inside the archive land in their data.
std::string noise(std::size_t size) {
    // A fixed linear congruential sequence seeded with 1, keeping bits 16 to 23 of each state.
    // Every call gives the same bytes, so archives built from it are reproducible.
    std::string bytes(size, '\0');
    unsigned state = 1;
    for (auto& c : bytes) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    return bytes;
}

// The permission bits a new file gets here.
std::string new_file_mode() {
    // The mask can only be read by setting it, so it is set to 0 and put straight back. Under
    // umask 022 the answer is 0666 & ~022, printed as "644".
    mode_t mask = ::umask(0);
    ::umask(mask);
    char text[8];
    std::snprintf(text, sizeof text, "%o", 0666 & ~mask);
    return text;
}

// Permission bits in octal, for example "600". The stat result is not checked, so a missing file
// reads as "0".
std::string mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 0777);
    return text;
}

// Every file below a folder, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
    // Links to files are listed like files. Links to folders are neither listed nor entered, since
    // is_directory follows them and the iterator does not recurse through links.
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) found.insert(fs::relative(entry.path(), root).string());
    return found;
}

TEST(SaveBackup, RoundTripPutsBackTheSameBytesWithSideCopies) {
    Fixture f;
    // A far time zone: the entries' times must be UTC all the same.
    setenv("TZ", "Pacific/Kiritimati", 1);
    tzset();
    // 150 000 bytes of a repeating pattern, so that the compressed size can be compared with
    // zlib's at level 6.
    std::string sav(150'000, '\0');
    for (std::size_t i = 0; i < sav.size(); ++i) sav[i] = static_cast<char>((i * 7919) % 251);
    std::map<fs::path, std::string> saves = {
        {f.games / "ds/Mario.sav", sav},
        {f.games / "ds/Mario.dsv", "dsv"},
        {f.dolphin / "GC/USA/Card A/save.gci", "memory card"},
        {f.dolphin / "StateSaves/GALE01.s01", "state"},
        {f.dolphin / "Wii/title/00010000/data/banner.bin", "banner"},
        {f.dolphin / "Wii/x/save.gci", "same name, other folder"},
    };
    for (const auto& [path, content] : saves) f.write(path, content);
    f.add_game(f.games / "ds/Mario.nds", System::Ds);
    f.add_game(f.games / "ds/Mario.zip", System::Ds);  // same save file as Mario.nds: stored once
    f.add_game(f.games / "ds/Zelda.nds", System::Ds, true);
    f.write(f.games / "ds/Zelda.sav", "hidden game");
    f.add_game(f.games / "gba/Metroid.gba", System::Gba);
    f.write(f.games / "gba/Metroid.sav", "other system");
    f.write(f.home.root() / "outside.gci", "linked");
    fs::create_symlink(f.home.root() / "outside.gci", f.dolphin / "GC/link.gci");

    // The two clock reads bracket the call, so the archive's name may come from either second.
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(f.call("create_backup"), Json(6));
    std::time_t after = std::time(nullptr);
    auto names = f.archives();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == backup::archive_name(before) || names[0] == backup::archive_name(after)) << names[0];
    fs::path archive = f.backups / names[0];
    // The archive gets exactly the mode of any new file under the current umask.
    EXPECT_EQ(mode_of(archive), new_file_mode());

    Json zip = f.describe(archive);
    std::vector<std::string> entry_names;
    for (const auto& e : zip["entries"]) entry_names.push_back(e["name"]);
    EXPECT_EQ(entry_names, (std::vector<std::string>{"files/0/save.gci", "files/1/GALE01.s01", "files/2/banner.bin",
                                                     "files/3/save.gci", "files/4/Mario.dsv", "files/5/Mario.sav",
                                                     "manifest.json"}));
    // Times are checked against UTC. With TZ set so far from UTC, local time would differ in its
    // hour and possibly its day.
    std::tm utc{};
    ::gmtime_r(&after, &utc);
    for (const auto& e : zip["entries"]) {
        // Method 8 is deflate. "packed" equal to "level6" means each entry is compressed exactly
        // as zlib does at level 6.
        EXPECT_EQ(e["method"], 8);
        EXPECT_EQ(e["flags"].get<int>() & 0x7, 0) << "no encryption, normal deflate level";
        EXPECT_EQ(e["packed"], e["level6"]) << e["name"];
        EXPECT_EQ(e["extra"], 0);
        // In zipfile's date_time, item 0 is the year and item 3 the hour.
        EXPECT_EQ(e["time"][0], utc.tm_year + 1900);
        EXPECT_EQ(e["time"][3], utc.tm_hour);
        EXPECT_EQ(e["time"], zip["entries"][0]["time"]);
    }
    EXPECT_EQ(zip["bad"], nullptr);
    EXPECT_EQ(zip["comment"], 0);
    std::vector<backup::ManifestEntry> manifest;
    // The expected manifest pairs each entry name with its save's original path, in the same
    // sorted order as the entries.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& [path, content] = *std::next(saves.begin(), static_cast<long>(i));
        manifest.push_back({entry_names[i], path.string()});
    }
    EXPECT_EQ(zip["manifest"], backup::manifest_text(manifest));
    auto [status, listing] = run("unzip -l '" + archive.string() + "'");
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("files/3/save.gci"), std::string::npos) << listing;
    // "7 files": six saves plus the manifest, as unzip -l counts them. unzip -tq then checks every
    // entry's CRC.
    EXPECT_NE(listing.find("7 files"), std::string::npos) << listing;
    EXPECT_EQ(run("unzip -tq '" + archive.string() + "'").first, 0);

    // Lose some saves, change one, keep one as it was.
    fs::remove(f.games / "ds/Mario.dsv");
    fs::remove_all(f.dolphin / "GC/USA");
    f.write(f.games / "ds/Mario.sav", "newer progress");
    ASSERT_EQ(f.call("restore_backup", {{"name", names[0]}}), Json(6));
    for (const auto& [path, content] : saves) EXPECT_EQ(read_file(path), content) << path;
    EXPECT_EQ(read_file(f.games / "ds/Mario.sav.kestrova-bak"), "newer progress");
    EXPECT_FALSE(fs::exists(f.dolphin / "StateSaves/GALE01.s01.kestrova-bak")) << "unchanged: left as it was";
    EXPECT_FALSE(fs::exists(f.games / "ds/Mario.dsv.kestrova-bak"));
    EXPECT_EQ(tree(f.games / "ds"),
              (std::set<std::string>{"Mario.dsv", "Mario.nds", "Mario.sav", "Mario.sav.kestrova-bak", "Mario.zip",
                                     "Zelda.nds", "Zelda.sav"}))
        << "no temporary file is left behind";
    // The link was never backed up, so it stays a link and its target keeps its bytes.
    EXPECT_EQ(read_file(f.home.root() / "outside.gci"), "linked");
    EXPECT_TRUE(fs::is_symlink(f.dolphin / "GC/link.gci"));

    // A second restore keeps the side copy of what the first one wrote, and the file's own mode.
    fs::permissions(f.games / "ds/Mario.sav", fs::perms::owner_read | fs::perms::owner_write);
    f.write(f.games / "ds/Mario.sav", "played again");
    ASSERT_EQ(f.call("restore_backup", {{"name", names[0]}}), Json(6));
    EXPECT_EQ(read_file(f.games / "ds/Mario.sav"), sav);
    EXPECT_EQ(read_file(f.games / "ds/Mario.sav.kestrova-bak"), "played again");
    EXPECT_EQ(mode_of(f.games / "ds/Mario.sav"), "600");
    EXPECT_EQ(mode_of(f.games / "ds/Mario.sav.kestrova-bak"), "600");

    // Both commands log an INFO line with the file count, and the restore's line also names the
    // archive.
    std::string log = read_file(f.home.data_dir() / "kestrova.log");
    EXPECT_NE(log.find("[INFO] Sauvegarde créée : 6 fichier(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Sauvegarde " + names[0] + " restaurée : 6 fichier(s)"), std::string::npos) << log;
    // Unset again, with tzset, so that later tests in this process run in the system zone.
    unsetenv("TZ");
    tzset();
}

// The names in a folder, links not followed.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// Backing up and restoring again and again, as a user does, answers success every time: saves
// whose names leave no room for a longer temporary or side-copy name come back, and neither the
// side copies a restore leaves nor a killed restore's temporary files are taken as saves.
TEST(SaveBackup, BackupsAndRestoresFollowEachOther) {
    Fixture f;
    // 80 Japanese characters: 240 bytes, 244 with ".sav"; the two differ only in their last one.
    const std::string first = repeated("ポ", 79) + "一", second = repeated("ポ", 79) + "二";
    std::map<fs::path, std::string> saves = {
        {f.games / (first + ".sav"), "first"},
        {f.games / (second + ".sav"), "second"},
        {f.games / "Mario.sav", "mario"},
        {f.dolphin / "GC/card.gci", "card"},
    };
    // Each .sav gets a .nds game of the same name beside it, which is what makes the library treat
    // it as a DS save.
    for (const auto& [path, content] : saves) {
        f.write(path, content);
        if (path.extension() == ".sav") f.add_game(fs::path(path).replace_extension("nds"), System::Ds);
    }
    // Left by restores that were killed, in the earlier and in the current form.
    f.write(f.dolphin / "GC/.card.gci.kestrova-tmp-4242-0", "half a card");
    f.write(f.dolphin / "GC/.kestrova-tmp-Xy12Ab", "half a card");
    // The names in the games folder before any round, so that only names added by the rounds are
    // counted later.
    auto games_before = names_in(f.games);

    // Two rounds of backup then restore. The second backup must not take the side copies the first
    // restore left, nor the leftover temporaries, so its manifest lists exactly the four saves
    // again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(f.call("create_backup"), Json(saves.size()));
        auto name = f.archives().back();
        auto manifest = backup::parse_manifest(f.describe(f.backups / name)["manifest"].get<std::string>());
        ASSERT_TRUE(manifest);
        std::set<std::string> saved;
        for (const auto& entry : *manifest) saved.insert(entry.original);
        std::set<std::string> expected;
        for (const auto& [path, content] : saves) expected.insert(path.string());
        EXPECT_EQ(saved, expected);

        // Every save is changed before the restore, so every restore writes a side copy.
        for (const auto& [path, content] : saves) f.write(path, "played since: " + content);
        ASSERT_EQ(f.call("restore_backup", {{"name", name}}), Json(saves.size()));
        for (const auto& [path, content] : saves) EXPECT_EQ(read_file(path), content) << path;
    }

    // Each save has a side copy of its own: the usual name where it fits, a shortened one, still
    // under the name limit, where it does not.
    std::map<std::string, std::string> side_copies;
    // A save name of 244 bytes plus the 13-byte side-copy suffix makes 257 bytes, over the
    // 255-byte limit. Those two side copies therefore get a shortened name, while Mario's keeps
    // the usual one. Only three side copies remain because the second round's copies replace the
    // first's.
    for (const auto& file_name : names_in(f.games))
        if (!games_before.contains(file_name)) side_copies[file_name] = read_file(f.games / file_name);
    ASSERT_EQ(side_copies.size(), 3u) << "only side copies are added, no temporary file";
    EXPECT_EQ(side_copies["Mario.sav.kestrova-bak"], "played since: mario");
    std::string log = read_file(f.home.data_dir() / "kestrova.log");
    for (const auto& [file_name, content] : side_copies) {
        EXPECT_LE(file_name.size(), 255u);
        EXPECT_TRUE(file_name.ends_with(".kestrova-bak")) << file_name;
        if (file_name == "Mario.sav.kestrova-bak") continue;
        // A shortened name need not show which save it came from, so each side copy is matched to
        // its save by its content. The log must name the pairing.
        bool of_first = content == "played since: first";
        EXPECT_TRUE(of_first || content == "played since: second") << content;
        std::string original = (f.games / ((of_first ? first : second) + ".sav")).string();
        EXPECT_NE(log.find("copie de sécurité de « " + original + " » gardée sous « " + (f.games / file_name).string() +
                           " », le nom habituel étant trop long pour le système de fichiers"),
                  std::string::npos)
            << file_name;
    }
    EXPECT_EQ(read_file(f.dolphin / "GC/card.gci.kestrova-bak"), "played since: card");
}

// A game without a save and emulator folders that hold only empty folders give the "nothing found"
// error. The archive folder is not even created.
TEST(SaveBackup, NothingToSaveMakesNoArchive) {
    Fixture f;
    f.add_game(f.games / "NoSave.nds", System::Ds);
    fs::create_directories(f.dolphin / "GC");
    fs::create_directories(f.dolphin / "Wii/empty");
    EXPECT_EQ(f.call("create_backup"), Result<Json>(fail(NOTHING_FOUND)));
    EXPECT_FALSE(fs::exists(f.backups));
}

// backup::create is called directly with four paths: an accented UTF-8 name, /proc/self/mem, a
// missing file and a name with a non-UTF-8 byte. It answers 2, the number of files stored. Entry
// indices follow the input positions, so a skipped file leaves a gap.
TEST(SaveBackup, EntryNamesAndUnreadableOrVanishedSaves) {
    Fixture f;
    fs::path saves = f.home.root() / "saves";
    auto accented = f.home.write(saves / "Pokémon Noir.sav", "accented");
    auto undecodable = f.home.write(saves / "sub/\xff.sav", "not UTF-8");
    fs::path archive = f.backups / "backup-000000000001.zip";
    // /proc/self/mem opens as a regular file but fails to read at its start: a save that goes
    // bad while the archive is written.
    std::vector<fs::path> files = {accented, "/proc/self/mem", saves / "gone.sav", undecodable};
    ASSERT_EQ(backup::create(archive, files), 2u);
    Json zip = f.describe(archive);
    // Two stored files plus the manifest. The non-UTF-8 name is stored under the generic entry
    // name "fichier".
    ASSERT_EQ(zip["entries"].size(), 3u);
    EXPECT_EQ(zip["entries"][0]["name"], "files/0/Pokémon Noir.sav");
    EXPECT_EQ(zip["entries"][0]["flags"].get<int>() & 0x800, 0x800) << "the name is marked as UTF-8";
    EXPECT_EQ(zip["entries"][1]["name"], "files/3/fichier");
    // A name that is not UTF-8 is listed with U+FFFD in its text, and carried exactly beside it.
    auto exact = backup::manifest_entry("", undecodable).original_bytes;
    EXPECT_TRUE(exact.has_value());
    EXPECT_EQ(zip["manifest"],
              backup::manifest_text({{"files/0/Pokémon Noir.sav", accented.string()},
                                     {"files/3/fichier", (saves / "sub/\uFFFD.sav").string(), exact}}));
    EXPECT_EQ(tree(f.backups), std::set<std::string>{"backup-000000000001.zip"}) << "no temporary file is left";

    // With nothing readable, create still replaces the archive at that path with one holding only
    // an empty manifest, "[]", and answers 0.
    ASSERT_EQ(backup::create(archive, {"/proc/self/mem", saves / "gone.sav"}), 0u);
    zip = f.describe(archive);
    EXPECT_EQ(zip["entries"].size(), 1u);
    EXPECT_EQ(zip["manifest"], "[]");
}

// The 1 MiB of noise cannot deflate below the 64 KiB limit, so writing the archive must fail. An
// older archive of the same name must keep its bytes, and no partial file may be left beside it.
TEST(SaveBackup, FailedWriteLeavesNoArchive) {
    TempHome home;
    auto save = home.write("saves/big.sav", noise(1 << 20));
    fs::path folder = home.root() / "backups";
    fs::create_directories(folder);
    auto old = home.write("backups/backup-000000000001.zip", "an older archive of that name");

    // A full disk, as the process sees it: no file may grow past 64 KiB.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto result = backup::create(old, {save});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("File too large"), std::string::npos) << result.error();
    EXPECT_EQ(tree(folder), std::set<std::string>{"backup-000000000001.zip"});
    EXPECT_EQ(read_file(old), "an older archive of that name");

    auto blocked = home.write("not-a-folder", "");
    // A path below a regular file fails with ENOTDIR's text, bare.
    auto refused = backup::create(blocked / "backup-000000000002.zip", {save});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a directory");
}

// Two create_backup calls run at once on a 2 MiB card, likely within the same second. Both must
// answer one file, and every name left in the folder must be a valid archive name that passes
// testzip.
TEST(SaveBackup, BackupsOfTheSameSecondTakeTurns) {
    Fixture f;
    f.write(f.dolphin / "GC/card.gci", std::string(2 << 20, 'x'));
    // The library is made first: two first openings at once race to add the same columns.
    ASSERT_TRUE(commands::open_db());
    Result<Json> first, second;
    std::thread other([&] { first = f.call("create_backup"); });
    second = f.call("create_backup");
    other.join();
    EXPECT_EQ(first, Json(1)) << (first ? "" : first.error());
    EXPECT_EQ(second, Json(1)) << (second ? "" : second.error());
    for (const auto& name : f.archives()) {
        EXPECT_TRUE(backup::safe_name(name)) << "no temporary file left: " << name;
        EXPECT_EQ(f.describe(f.backups / name)["bad"], nullptr);
    }
}

// A good archive of a 200 000-byte noise save is made, then the save is changed. Every bad archive
// below must fail, leaving the save's bytes as they were and no side copy or temporary beside it.
TEST(SaveRestore, BadArchivesChangeNoSave) {
    Fixture f;
    auto save = f.games / "Mario.sav";
    f.write(save, noise(200'000));
    f.add_game(f.games / "Mario.nds", System::Ds);
    ASSERT_EQ(f.call("create_backup"), Json(1));
    auto good = f.backups / f.archives()[0];
    std::string bytes = read_file(good);
    f.write(save, "current progress");

    f.write(f.backups / "truncated.zip", bytes.substr(0, bytes.size() / 2));
    std::string damaged = bytes;
    // Flips 60 bytes from offset 200. Noise does not compress, so they fall inside the save
    // entry's data while the headers still read.
    for (std::size_t i = 200; i < 260; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    f.write(f.backups / "damaged.zip", damaged);
    f.write(f.backups / "text.zip", "not an archive");
    f.make_zip("no-manifest.zip", Json::array({Json::array({"files/0/Mario.sav", "x", false})}));
    f.manifest_zip("lacks-original.zip", Json::array({Json{{"archive", "files/0/Mario.sav"}}}),
                   Json::array({Json::array({"files/0/Mario.sav", "x", false})}));
    f.make_zip("not-json.zip", Json::array({Json::array({"manifest.json", "[{", false})}));
    // A manifest whose text is not valid UTF-8.
    fixtures::zip_file(f.backups / "not-utf8.zip", {{"manifest.json", "[\"\xc3\"]"}});
    // An entry that inflates to far more than its headers announce.
    f.manifest_zip("understated.zip",
                   Json::array({Json{{"archive", "files/0/Mario.sav"}, {"original", save.string()}}}),
                   Json::array({Json::array({"files/0/Mario.sav", std::string(100'000, 'a'), false})}));
    std::string understated = read_file(f.backups / "understated.zip");
    // manifest_zip puts the manifest last, so the first local header and the first central
    // directory record found belong to the save's entry. Four bytes at a fixed offset after each
    // signature are overwritten, so that the headers announce far fewer bytes than the 100 000
    // that inflate.
    for (auto [signature, offset] : {std::pair{"PK\x03\x04", 22}, std::pair{"PK\x01\x02", 24}})
        understated.replace(understated.find(signature) + static_cast<std::size_t>(offset), 4,
                            std::string("\x0a\0\0\0", 4));
    f.write(f.backups / "understated.zip", understated);

    struct Case {
        const char* name;
        std::optional<std::string> error;  // nothing: any error text
    } cases[] = {
        {"../backups/x.zip", "Nom de sauvegarde invalide"},
        {"sub/x.zip", "Nom de sauvegarde invalide"},
        {"x\\y.zip", "Nom de sauvegarde invalide"},
        {"x.ZIP", "Nom de sauvegarde invalide"},
        {"absent.zip", "No such file or directory"},
        {"no-manifest.zip", "Archive invalide : manifeste absent"},
        {"lacks-original.zip", "missing field `original`"},
        {"text.zip", "Not a zip archive"},
        {"truncated.zip", std::nullopt},
        {"not-json.zip", std::nullopt},
        {"not-utf8.zip", std::nullopt},
    };
    // Name checks come first: a separator, ".." or an upper-case extension gives "Nom de
    // sauvegarde invalide" before any file is opened. Archives that cannot be opened, or whose
    // manifest cannot be read, fail the whole restore.
    for (const auto& c : cases) {
        auto answer = f.call("restore_backup", {{"name", c.name}});
        ASSERT_FALSE(answer) << c.name;
        if (c.error) {
            EXPECT_EQ(answer.error(), *c.error) << c.name;
        }
        EXPECT_EQ(read_file(save), "current progress") << c.name;
        EXPECT_EQ(tree(f.games), (std::set<std::string>{"Mario.nds", "Mario.sav"})) << c.name;
    }
    // A call with no name argument fails as well.
    EXPECT_FALSE(f.call("restore_backup", Json::object()));

    // A bad entry costs that entry only: the restore says some files are missing and the log says why.
    struct BadEntry {
        const char* name;
        std::optional<std::string> reason;  // nothing: the zip library's words
    } bad_entries[] = {
        {"damaged.zip", std::nullopt},
        {"understated.zip", "Archive invalide : une entrée contient plus de données que sa taille annoncée"},
    };
    // These archives open and have readable manifests, but their one entry is bad. The restore
    // reports one of one not restored, and the log gives the reason: the zip library's own words
    // for the damaged archive.
    for (const auto& c : bad_entries) {
        EXPECT_EQ(f.call("restore_backup", {{"name", c.name}}), incomplete(1, 1)) << c.name;
        std::string warning = std::string("[WARN] Sauvegarde ") + c.name + " : fichier « " + save.string() +
                              " » non restauré : " + c.reason.value_or("");
        EXPECT_NE(read_file(f.home.data_dir() / "kestrova.log").find(warning), std::string::npos) << warning;
        EXPECT_EQ(read_file(save), "current progress") << c.name;
        EXPECT_EQ(tree(f.games), (std::set<std::string>{"Mario.nds", "Mario.sav"})) << c.name;
    }

    // A disk that fills up while the save is written, as a process limited to 64 KiB files sees
    // it: the save stays as it was, and the restore does not call itself done.
    auto [status, output] = run("ulimit -f 128; " + std::string(KESTROVA_CMD) + " restore_backup '" +
                                Json{{"name", good.filename().string()}}.dump() + "'");
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(output, incomplete(1, 1).error() + "\n");
    EXPECT_NE(read_file(f.home.data_dir() / "kestrova.log").find(" non restauré : File too large"), std::string::npos);
    EXPECT_EQ(read_file(save), "current progress");
    EXPECT_EQ(tree(f.games), (std::set<std::string>{"Mario.nds", "Mario.sav"}));
}

// The reason logged for a destination outside every place a backup takes saves from.
constexpr const char* REFUSED =
    "emplacement refusé : ce n'est ni la sauvegarde d'un jeu DS de la bibliothèque, ni un fichier des dossiers GC, Wii "
    "ou StateSaves de Dolphin";

// The reason given for a destination whose text is not a plain path.
std::string refused_path(const std::string& shown, const std::string& why) {
    return "chemin refusé « " + shown + " » : " + why;
}
std::string refused_path(const fs::path& original, const std::string& why) {
    return refused_path(original.string(), why);
}

// The log line that names a manifest entry a restore did not write.
std::string not_restored(const std::string& archive, const std::string& shown, const std::string& reason) {
    return "[WARN] Sauvegarde " + archive + " : fichier « " + shown + " » non restauré : " + reason;
}
std::string not_restored(const std::string& archive, const fs::path& original, const std::string& reason) {
    return not_restored(archive, original.string(), reason);
}

// Entries of a hand-made manifest that all take their bytes from one archive entry.
Json entries_from(const std::string& archive, const std::vector<fs::path>& destinations) {
    Json manifest = Json::array();
    for (const auto& destination : destinations)
        manifest.push_back(Json{{"archive", archive}, {"original", destination.string()}});
    return manifest;
}

// The emulator's folder is removed entirely and the DS save deleted. The restore recreates the
// missing folders and writes all four saves, with no side copies since nothing was there.
TEST(SaveRestore, NewInstallationGetsItsEmulatorSavesBack) {
    Fixture f;
    std::map<fs::path, std::string> saves = {
        {f.dolphin / "GC/USA/Card A/01-GALE-SuperSmash.gci", "card"},
        {f.dolphin / "Wii/title/00010000/52534245/data/save.bin", "wii"},
        {f.dolphin / "StateSaves/GALE01.s01", "state"},
        {f.games / "ds/Mario.sav", "ds"},
    };
    for (const auto& [path, content] : saves) f.write(path, content);
    f.add_game(f.games / "ds/Mario.nds", System::Ds);
    ASSERT_EQ(f.call("create_backup"), Json(4));

    // The emulator was never started on this installation: its user folder does not exist.
    fs::remove_all(f.dolphin);
    fs::remove(f.games / "ds/Mario.sav");
    auto name = f.archives()[0];
    ASSERT_EQ(f.call("restore_backup", {{"name", name}}), Json(4));
    for (const auto& [path, content] : saves) EXPECT_EQ(read_file(path), content) << path;
    EXPECT_NE(read_file(f.home.data_dir() / "kestrova.log").find("Sauvegarde " + name + " restaurée : 4 fichier(s)"),
              std::string::npos);
}

// A hand-made manifest with thirteen refused destinations and two allowed ones. The allowed ones
// are a DS save beside a library game of that system, and a new file deep below the emulator's Wii
// folder. The refused ones include files outside, relative paths, "..", other emulator folders,
// the GC folder itself, a save beside a GBA game, and entries the archive lacks or holds only as a
// link.
TEST(SaveRestore, WritesOnlyWhereABackupReads) {
    Fixture f;
    fs::path root = f.home.root();
    f.add_game(f.games / "Mario.nds", System::Ds);
    f.add_game(f.games / "Metroid.gba", System::Gba);
    f.write(f.dolphin / "Config/Dolphin.ini", "config");
    fs::create_directories(f.dolphin / "Wii");
    auto bashrc = f.home.write("home/.bashrc", "shell");
    auto other_program = f.home.write("other/slot1.sav", "another program's save");
    // Every regular entry of the archive holds "restored", so any file that reads "restored" shows
    // where a write happened.
    auto entry = [](const char* name) { return Json::array({name, "restored", false}); };
    struct Case {
        fs::path original;
        std::string reason;
        // Defaults to an entry the archive does hold, so the refusal comes from the destination
        // alone.
        const char* archive = "files/0/a";
    } refused[] = {
        {bashrc, REFUSED},
        {"games/relative.sav", REFUSED},
        {root / "games/../escaped.sav", refused_path(root / "games/../escaped.sav", "il contient l'élément « .. »")},
        {f.dolphin / "GC/../../../escaped.gci",
         refused_path(f.dolphin / "GC/../../../escaped.gci", "il contient l'élément « .. »")},
        {f.dolphin / "Config/Dolphin.ini", REFUSED},
        {f.dolphin / "GC", REFUSED},
        {root / "games/", REFUSED},
        {root / "outside/new/folders/planted.sav", REFUSED},
        {root / "config/autostart/x.dsv", REFUSED},
        {other_program, REFUSED},
        {f.games / "Metroid.sav", REFUSED},  // a save beside a game of another system
        {f.games / "Mario.dsv", "l'archive ne contient pas de fichier « missing »", "missing"},
        {f.games / "Mario.duc", "l'archive ne contient pas de fichier « files/1/link »", "files/1/link"},
    };
    Json manifest = Json::array();
    for (const auto& c : refused) manifest.push_back(Json{{"archive", c.archive}, {"original", c.original.string()}});
    manifest.push_back(Json{{"archive", "files/0/a"}, {"original", (f.games / "Mario.sav").string()}});
    manifest.push_back(Json{{"archive", "files/2/b"}, {"original", (f.dolphin / "Wii/shared2/sys/SYSCONF").string()}});
    f.manifest_zip("hostile.zip", manifest,
                   Json::array(
                       {entry("files/0/a"), entry("files/2/b"), Json::array({"files/1/link", "/etc/passwd", true})}));

    // incomplete(13, 15): thirteen refused, two written.
    ASSERT_EQ(f.call("restore_backup", {{"name", "hostile.zip"}}),
              incomplete(std::size(refused), std::size(refused) + 2));
    EXPECT_EQ(read_file(f.games / "Mario.sav"), "restored");
    EXPECT_EQ(read_file(f.dolphin / "Wii/shared2/sys/SYSCONF"), "restored");
    EXPECT_EQ(read_file(bashrc), "shell");
    EXPECT_EQ(read_file(other_program), "another program's save");
    EXPECT_EQ(read_file(f.dolphin / "Config/Dolphin.ini"), "config");
    EXPECT_EQ(tree(f.games), (std::set<std::string>{"Mario.nds", "Mario.sav", "Metroid.gba"}));
    // No path that a refused entry names was created, parent folders included.
    for (const char* absent : {"escaped.sav", "escaped.gci", "outside", "config/autostart"})
        EXPECT_FALSE(fs::exists(root / absent)) << absent;
    std::string log = read_file(f.home.data_dir() / "kestrova.log");
    for (const auto& c : refused)
        EXPECT_NE(log.find(not_restored("hostile.zip", c.original, c.reason)), std::string::npos) << c.original;
    EXPECT_NE(log.find("[INFO] Sauvegarde hostile.zip restaurée : 2 fichier(s)"), std::string::npos) << log;
}

// The save is backed up through the user's link. The restore writes the backed-up bytes through
// the link and keeps the link. The side copy goes beside the link, not into the linked folder.
TEST(SaveRestore, ASaveLinkedByTheUserIsWrittenThrough) {
    Fixture f;
    // The user keeps Mario's save in a synchronised folder and links it beside the game.
    auto cloud = f.home.write("cloud/Mario.sav", "saved in the cloud");
    f.add_game(f.games / "Mario.nds", System::Ds);
    fs::create_symlink(cloud, f.games / "Mario.sav");
    f.write(f.dolphin / "GC/card.gci", "card");
    ASSERT_EQ(f.call("create_backup"), Json(2));
    f.write(cloud, "played since");
    f.write(f.dolphin / "GC/card.gci", "played since");

    ASSERT_EQ(f.call("restore_backup", {{"name", f.archives()[0]}}), Json(2));
    EXPECT_TRUE(fs::is_symlink(f.games / "Mario.sav")) << "the link stays";
    EXPECT_EQ(read_file(cloud), "saved in the cloud");
    EXPECT_EQ(read_file(f.games / "Mario.sav.kestrova-bak"), "played since");
    // The synchronised folder gets no side copy and no temporary file.
    EXPECT_EQ(tree(f.home.root() / "cloud"), std::set<std::string>{"Mario.sav"});
    EXPECT_EQ(read_file(f.dolphin / "GC/card.gci"), "card");
}

// Five destinations share one entry: a folder at a save's place, a link to a folder, a dangling
// link, and a path through a linked folder inside the Wii folder. Each fails with its own reason,
// while the GC card is still written, which gives incomplete(4, 5).
TEST(SaveRestore, AnEntryThatFailsStopsOnlyItself) {
    Fixture f;
    fs::path root = f.home.root();
    fs::create_directories(root / "elsewhere");
    fs::create_directories(f.dolphin / "Wii");
    fs::create_symlink(root / "elsewhere", f.dolphin / "Wii/escape");
    struct Case {
        fs::path destination;
        std::function<void(const fs::path&)> make;
        std::string reason;
    } failing[] = {
        {f.games / "Zelda.sav", [](const fs::path& save) { fs::create_directories(save); }, "Is a directory"},
        {f.games / "Kirby.sav", [&](const fs::path& save) { fs::create_symlink(root / "elsewhere", save); },
         "lien symbolique qui ne mène pas à un fichier ordinaire"},
        {f.games / "Wario.sav", [&](const fs::path& save) { fs::create_symlink(root / "elsewhere/gone.sav", save); },
         "lien symbolique qui ne mène pas à un fichier ordinaire"},
        {f.dolphin / "Wii/escape/card.bin", [](const fs::path&) {},
         "le chemin passe par un lien symbolique, que la restauration ne suit pas"},
    };
    std::vector<fs::path> destinations;
    for (const auto& c : failing) {
        // Each DS destination gets its .nds game, so the place itself is allowed and the failure
        // comes from what sits at the path.
        if (c.destination.extension() == ".sav")
            f.add_game(fs::path(c.destination).replace_extension("nds"), System::Ds);
        c.make(c.destination);
        destinations.push_back(c.destination);
    }
    destinations.push_back(f.dolphin / "GC/card.gci");
    f.manifest_zip("mixed.zip", entries_from("files/0/a", destinations),
                   Json::array({Json::array({"files/0/a", "restored", false})}));

    ASSERT_EQ(f.call("restore_backup", {{"name", "mixed.zip"}}), incomplete(4, 5));
    EXPECT_EQ(read_file(f.dolphin / "GC/card.gci"), "restored");
    // Nothing was written through any of the links into "elsewhere".
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    std::string log = read_file(f.home.data_dir() / "kestrova.log");
    for (const auto& c : failing)
        EXPECT_NE(log.find(not_restored("mixed.zip", c.destination, c.reason)), std::string::npos) << c.destination;
}

// game.sav is written from files/0/first and card.gci from files/1/second. Six more destinations
// are refused, so 6 of 8 are not restored: two name files/0/first again, one is a link to
// game.sav, and three are other spellings of the two written paths.
TEST(SaveRestore, EachFileAndEachEntryIsWrittenOnce) {
    Fixture f;
    f.add_game(f.games / "game.nds", System::Ds);
    f.add_game(f.games / "alias.nds", System::Ds);
    f.write(f.games / "game.sav", "original");
    // A relative link in the same folder, so alias.sav and game.sav are one file.
    fs::create_symlink("game.sav", f.games / "alias.sav");
    f.write(f.dolphin / "GC/card.gci", "original card");
    f.write(f.dolphin / "GC/other.gci", "original other");
    const std::string already = "ce fichier, ou sa copie de sécurité, a déjà été écrit par cette restauration";
    const std::string entry_again =
        "l'entrée « files/0/first » a déjà été restaurée vers un autre fichier : une "
        "sauvegarde ne nomme chaque entrée qu'une fois";
    struct Case {
        fs::path original;
        std::string reason;
        const char* archive = "files/2/third";
    } twice[] = {
        // One entry named for many files would fill the disk with copies of it.
        {f.dolphin / "GC/other.gci", entry_again, "files/0/first"},
        {f.dolphin / "Wii/new.bin", entry_again, "files/0/first"},
        {f.games / "alias.sav", already},  // a link to the same file
        // Other spellings of a written path name the same file.
        {f.games / "./game.sav", already},
        {f.games.string() + "//game.sav", already},
        {f.dolphin / "GC/./card.gci", already},
    };
    Json manifest = entries_from("files/0/first", {f.games / "game.sav"});
    manifest.push_back(Json{{"archive", "files/1/second"}, {"original", (f.dolphin / "GC/card.gci").string()}});
    for (const auto& c : twice) manifest.push_back(Json{{"archive", c.archive}, {"original", c.original.string()}});
    f.manifest_zip("twice.zip", manifest,
                   Json::array({Json::array({"files/0/first", "first entry", false}),
                                Json::array({"files/1/second", "second entry", false}),
                                Json::array({"files/2/third", "third entry", false})}));

    ASSERT_EQ(f.call("restore_backup", {{"name", "twice.zip"}}), incomplete(std::size(twice), std::size(twice) + 2));
    EXPECT_EQ(read_file(f.games / "game.sav"), "first entry");
    EXPECT_EQ(read_file(f.games / "game.sav.kestrova-bak"), "original");
    EXPECT_EQ(read_file(f.dolphin / "GC/card.gci"), "second entry");
    EXPECT_EQ(read_file(f.dolphin / "GC/card.gci.kestrova-bak"), "original card");
    EXPECT_EQ(read_file(f.dolphin / "GC/other.gci"), "original other");
    EXPECT_FALSE(fs::exists(f.dolphin / "Wii/new.bin"));
    // The refused alias leaves no side copy of its own either.
    EXPECT_FALSE(fs::exists(f.games / "alias.sav.kestrova-bak"));
    std::string log = read_file(f.home.data_dir() / "kestrova.log");
    for (const auto& c : twice)
        EXPECT_NE(log.find(not_restored("twice.zip", c.original, c.reason)), std::string::npos) << c.original;
}

// Every file, folder and link below a folder but `skipped`, with what it holds.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skipped) {
    // Each entry relative to root maps to "link to <target>", "folder" or its content, links not
    // followed. The skipped folder is neither listed nor entered, since the log and the error file
    // grow there.
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skipped) {
            it.disable_recursion_pending();
            continue;
        }
        std::string what = it->is_symlink()     ? "link to " + fs::read_symlink(it->path()).string()
                           : it->is_directory() ? "folder"
                                                : read_file(it->path());
        found[fs::relative(it->path(), root).string()] = what;
    }
    return found;
}

// Manifest originals holding NUL bytes. Read only up to the first NUL, "card.raw\0x" would name
// the existing card; with the NULs dropped, the climbing paths would reach folders outside. Each
// must be refused for its NUL, while the second, good entry is written and nothing else under the
// home changes.
TEST(SaveRestore, ANulInADestinationIsRefusedNotCut) {
    Fixture f;
    fs::path root = f.home.root();
    auto bashrc = f.home.write("home/.bashrc", "shell");
    auto card = f.dolphin / "GC/USA/card.raw";
    f.write(card, "card");
    auto good = f.dolphin / "GC/good.gci";
    // Each step is "..", a NUL and "/", four bytes, built with an explicit length so that the NUL
    // stays in the string.
    auto climb = [](int times) {
        std::string up;
        for (int i = 0; i < times; ++i) up += std::string("..\0/", 4);
        return up;
    };
    struct Case {
        const char* what;
        std::string original;
    } cases[] = {
        {"climb-to-autostart", (f.dolphin / "GC/").string() + climb(3) + "home/.config/autostart/planted.desktop"},
        {"climb-past-the-root", (f.dolphin / "GC/").string() + climb(30) + bashrc.relative_path().string()},
        {"nul-inside-a-name", card.string() + std::string("\0x", 2)},
        {"nul-as-a-name", (f.dolphin / "GC/USA/").string() + std::string("\0/card.raw", 10)},
    };
    for (const auto& c : cases) {
        std::string archive = std::string(c.what) + ".zip";
        Json manifest = Json::array({Json{{"archive", "files/0/a"}, {"original", c.original}},
                                     Json{{"archive", "files/0/a"}, {"original", good.string()}}});
        f.manifest_zip(archive, manifest, Json::array({Json::array({"files/0/a", "restored", false})}));
        // good is removed before each case, so its reappearance shows the second entry was
        // written. It is then taken out of the after-snapshot before the comparison.
        fs::remove(good);
        auto before = snapshot(root, f.home.data_dir());

        // A restore that never ends must fail the test, not hold it up.
        auto err = f.home.data_dir() / "err.txt";
        // Runs as its own process under timeout, which exits with 124 when time runs out. Stderr
        // goes to a file in the skipped data folder.
        std::string command = "timeout 60 " + std::string(KESTROVA_CMD) + " restore_backup '" +
                              Json{{"name", archive}}.dump() + "' >/dev/null 2>'" + err.string() + "'";
        int status = std::system(command.c_str());
        ASSERT_NE(WEXITSTATUS(status), 124) << c.what << ": the restore did not end";
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
        EXPECT_EQ(read_file(err), incomplete(1, 2).error() + "\n") << c.what;

        auto after = snapshot(root, f.home.data_dir());
        EXPECT_EQ(after.erase(fs::relative(good, root).string()), 1u) << c.what << ": the other entry is restored";
        EXPECT_EQ(after, before) << c.what << ": nothing else is written";
        std::string log = read_file(f.home.data_dir() / "kestrova.log");
        // The path as the log prints it; the log itself must never hold a raw NUL.
        std::string shown = outside_path::visible(c.original);
        EXPECT_NE(log.find(not_restored(archive, shown, refused_path(shown, "il contient un caractère nul"))),
                  std::string::npos)
            << c.what << "\n"
            << log;
        EXPECT_EQ(log.find('\0'), std::string::npos) << c.what;
    }
    EXPECT_EQ(read_file(bashrc), "shell");
    EXPECT_EQ(read_file(card), "card");
    EXPECT_FALSE(fs::exists(root / "home/.config"));
}

// Every save a backup takes comes back from its own archive, byte for byte and under its own name,
// however its path is spelled or whatever bytes its names hold; and a link planted at an emulator
// save's place is not written through.
TEST(SaveRestore, EverySaveComesBackFromItsOwnArchive) {
    // Each case starts from a fresh Fixture. A DS save is found through add_library_path and
    // scan_library in a folder typed with odd spellings or control characters. An emulator save
    // sits below the emulator folder with such characters or a non-UTF-8 byte. After the backup,
    // the save either changes and must come back, or is replaced by a link and must be refused.
    const std::string link_refused = "le fichier est un lien symbolique, que la restauration ne suit pas";
    struct Case {
        const char* what;
        std::string library_folder;  // a DS game's folder as typed, below the home; empty for an emulator save
        std::string save;            // its name in that folder, or its path below the emulator's user folder
        bool planted_link = false;   // replaced by a link to a file outside before the restore
    } cases[] = {
        {"doubled slash", "games//ds", "Mario.sav"},
        {"dot folder", "games/./ds", "Mario.sav"},
        {"tab", "games/Tab\tA", "Mario.sav"},
        {"line feed", "games/line\nfeed", "Mario.sav"},
        {"DEL", "games/del\x7f", "Mario.dsv"},
        {"emulator tab", "", "GC/USA/Card\tA/01-GALE.gci"},
        {"emulator line feed", "", "Wii/title/00010000/line\nfeed/data/banner.bin"},
        {"emulator DEL", "", "StateSaves/del\x7f/GALE01.s01"},
        {"control character in the save's own name", "", "GC/USA/Card A/01\x01GALE\x1b.gci"},
        {"not UTF-8", "", "GC/USA/Card A/caf\xe9.gci"},
        {"planted link", "", "GC/USA/Card A/01-GALE.gci", true},
    };
    for (const auto& c : cases) {
        Fixture f;
        fs::path save = f.dolphin / c.save;
        if (!c.library_folder.empty()) {
            std::string folder = f.home.root().string() + "/" + c.library_folder;
            f.write(folder + "/Mario.nds", "rom");
            // add_library_path answers the folder exactly as it was given, doubled slash or dot
            // included.
            ASSERT_EQ(f.call("add_library_path", {{"path", folder}}), Json(folder)) << c.what;
            ASSERT_TRUE(f.call("scan_library")) << c.what;
            save = folder + "/" + c.save;
        }
        // The case's name followed by 200 bytes of noise, so every case's save holds different
        // bytes.
        std::string saved = c.what + noise(200);
        f.write(save, saved);
        ASSERT_EQ(f.call("create_backup"), Json(1)) << c.what;
        // The names beside the save before the restore. The restore may add only the side copy, or
        // nothing at all for a planted link.
        auto before = names_in(save.parent_path());
        auto bashrc = f.home.write("home/.bashrc", "shell");
        if (c.planted_link) {
            fs::remove(save);
            fs::create_symlink(bashrc, save);
        } else {
            f.write(save, "played since");
        }

        auto name = f.archives()[0];
        auto answer = f.call("restore_backup", {{"name", name}});
        std::string log = read_file(f.home.data_dir() / "kestrova.log");
        if (c.planted_link) {
            EXPECT_EQ(answer, incomplete(1, 1)) << c.what;
            EXPECT_NE(log.find(not_restored(name, save, link_refused)), std::string::npos) << c.what << "\n" << log;
            EXPECT_EQ(fs::read_symlink(save), bashrc) << c.what;
            EXPECT_EQ(names_in(save.parent_path()), before) << c.what << ": no side copy beside the link";
        } else {
            EXPECT_EQ(answer, Json(1)) << c.what << "\n" << log;
            EXPECT_EQ(read_file(save), saved) << c.what;
            EXPECT_EQ(read_file(save.string() + ".kestrova-bak"), "played since") << c.what;
            before.insert(save.filename().string() + ".kestrova-bak");
            EXPECT_EQ(names_in(save.parent_path()), before) << c.what << ": written under no other name";
        }
        EXPECT_EQ(read_file(bashrc), "shell") << c.what;
        EXPECT_EQ(tree(f.home.root() / "home"), std::set<std::string>{".bashrc"}) << c.what;
    }
}

// A manifest element that does not say the exact name of its save is refused, never written
// under another name: an archive written before names were carried exactly, or one that
// contradicts itself.
TEST(SaveRestore, ASaveIsWrittenOnlyUnderTheNameItWasTakenFrom) {
    // A save whose name holds a non-UTF-8 byte; lossy is its text with U+FFFD. Three manifest
    // elements name it: one with no exact bytes, one whose exact bytes belong to another path, and
    // one whose bytes are not base64. Each is refused with its own reason, and the save keeps its
    // bytes.
    Fixture f;
    auto save = f.dolphin / "GC/caf\xe9.gci";
    f.write(save, "current");
    const std::string lossy = text::path_text(save);
    // The exact bytes manifest_entry records for a path, taken as present.
    auto exact_bytes = [](const fs::path& path) { return *backup::manifest_entry("", path).original_bytes; };
    struct Case {
        const char* what;
        Json element;
        std::string reason;
    } refused[] = {
        {"old archive",
         {{"archive", "files/0/a"}, {"original", lossy}},
         "le nom exact du fichier n'est pas connu : le manifeste ne le donne qu'avec des caractères remplacés "
         "(U+FFFD), et la restauration n'écrit pas sous un autre nom"},
        {"contradicts",
         {{"archive", "files/0/a"}, {"original", lossy}, {"original_bytes", exact_bytes(f.dolphin / "Wii/\xe9")}},
         "le manifeste se contredit : les octets exacts du chemin ne donnent pas son texte"},
        {"unreadable",
         {{"archive", "files/0/a"}, {"original", lossy}, {"original_bytes", "%%%"}},
         "le manifeste donne les octets exacts du chemin dans un base64 illisible"},
    };
    Json manifest = Json::array();
    for (const auto& c : refused) manifest.push_back(c.element);
    f.manifest_zip("names.zip", manifest, Json::array({Json::array({"files/0/a", "restored", false})}));

    EXPECT_EQ(f.call("restore_backup", {{"name", "names.zip"}}), incomplete(3, 3));
    EXPECT_EQ(read_file(save), "current");
    // No file appeared anywhere below the emulator folder, under any name.
    EXPECT_EQ(tree(f.dolphin), std::set<std::string>{"GC/caf\xe9.gci"});
    std::string log = read_file(f.home.data_dir() / "kestrova.log");
    for (const auto& c : refused)
        EXPECT_NE(log.find(not_restored("names.zip", lossy, c.reason)), std::string::npos) << c.what << "\n" << log;
}

// An archive made before backups left them out may hold side copies and temporary files of a
// restore: they are passed over, and the restore of the saves is complete.
TEST(SaveRestore, AnOlderArchivesSideCopiesAndTemporariesArePassedOver) {
    // Four leftovers named like side copies and restore temporaries are listed before the two real
    // saves. Each is logged at INFO as passed over, not counted as a failure, so the answer is a
    // plain 2.
    Fixture f;
    f.add_game(f.games / "Mario.nds", System::Ds);
    f.write(f.games / "Mario.sav", "current");
    f.write(f.dolphin / "GC/card.gci", "current card");
    const std::vector<fs::path> leftovers = {
        f.games / "Mario.sav.kestrova-bak",
        f.dolphin / "GC/card.gci.kestrova-bak",
        f.dolphin / "GC/.card.gci.kestrova-tmp-4242-0",
        f.dolphin / "GC/.kestrova-tmp-Xy12Ab",
    };
    Json manifest = Json::array();
    Json entries = Json::array();
    for (std::size_t i = 0; i < leftovers.size(); ++i) {
        std::string entry = "files/" + std::to_string(i) + "/leftover";
        manifest.push_back(Json{{"archive", entry}, {"original", leftovers[i].string()}});
        entries.push_back(Json::array({entry, "leftover", false}));
    }
    // Entry indices continue after the leftovers: files/4/save and files/5/save.
    for (const auto& save : {f.games / "Mario.sav", f.dolphin / "GC/card.gci"}) {
        std::string entry = "files/" + std::to_string(manifest.size()) + "/save";
        manifest.push_back(Json{{"archive", entry}, {"original", save.string()}});
        entries.push_back(Json::array({entry, "backed up", false}));
    }
    f.manifest_zip("older.zip", manifest, entries);

    ASSERT_EQ(f.call("restore_backup", {{"name", "older.zip"}}), Json(2));
    EXPECT_EQ(read_file(f.games / "Mario.sav"), "backed up");
    EXPECT_EQ(read_file(f.games / "Mario.sav.kestrova-bak"), "current");
    EXPECT_EQ(read_file(f.dolphin / "GC/card.gci.kestrova-bak"), "current card");
    // No leftover was written into the GC folder; only the card and its side copy are there.
    EXPECT_EQ(names_in(f.dolphin / "GC"), (std::set<std::string>{"card.gci", "card.gci.kestrova-bak"}));
    std::string log = read_file(f.home.data_dir() / "kestrova.log");
    for (const auto& leftover : leftovers)
        EXPECT_NE(log.find("[INFO] Sauvegarde older.zip : fichier « " + leftover.string() +
                           " » laissé de côté : c'est une copie de sécurité ou un fichier temporaire d'une "
                           "restauration, pas une sauvegarde"),
                  std::string::npos)
            << leftover;
}

// A restore killed midway leaves its temporary files hidden among the saves, where the emulator
// never removes them: the next restore clears them in each folder it restores to, even where
// every save already holds the backup's bytes, and leaves the one that a restore still running
// writes.
TEST(SaveRestore, TheNextRestoreClearsWhatAKilledOneLeft) {
    Fixture f;
    f.add_game(f.games / "Mario.nds", System::Ds);
    f.write(f.games / "Mario.sav", "mario");
    const fs::path card = f.dolphin / "GC/USA/Card A";
    f.write(card / "01-GALE-save.gci", "card");
    ASSERT_EQ(f.call("create_backup"), Json(2));
    // The names say two writers are killed midway, while one stays alive. The restore must remove
    // the killed ones' temporaries in the card folder and beside the game, and keep the live one's
    // file and its bytes.
    TemporaryWriter killed_in_card(card, noise(1 << 20)), killed_beside_game(f.games, "half a save");
    TemporaryWriter living(card, "being written");
    killed_in_card.kill();
    killed_beside_game.kill();

    ASSERT_EQ(f.call("restore_backup", {{"name", f.archives().back()}}), Json(2));
    EXPECT_EQ(names_in(card), (std::set<std::string>{"01-GALE-save.gci", living.path().filename().string()}));
    EXPECT_EQ(names_in(f.games), (std::set<std::string>{"Mario.nds", "Mario.sav"}));
    EXPECT_EQ(read_file(living.path()), "being written");
}

// A save that already holds the backup's bytes is left alone, so the side copy an earlier restore
// made of what the user had stays: a restore done again, or retried after one that a full disk
// cut short, neither writes it again nor replaces its side copy with the backup's bytes. A save
// changed since, even to as many bytes, is restored with a side copy of the change.
TEST(SaveRestore, ASaveThatHoldsTheBackupKeepsTheSideCopyOfTheUsersOwn) {
    // Three saves are restored twice. A second identical restore leaves all three alone. Mario
    // played to "SAVE-v3", as many bytes as "SAVE-v1", is written again with SAVE-v3 as its side
    // copy. After a first restore cut short by a full disk, which wrote only Mario, the second
    // leaves only Mario alone.
    struct Case {
        const char* what;
        bool first_on_a_full_disk;
        std::string played_between;  // written to Mario.sav between the two restores, when not empty
        Result<Json> first_answer;
        std::string mario_side_copy;  // after the second restore
        int left_as_they_were;        // by the second restore
    } cases[] = {
        {"restored again", false, "", Json(3), "SAVE-v2-newer", 3},
        {"played again, to as many bytes", false, "SAVE-v3", Json(3), "SAVE-v3", 2},
        {"retried after a full disk", true, "", incomplete(2, 3), "SAVE-v2-newer", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // In the order of the manifest: the first is small enough to be restored on the full disk.
        const std::map<std::string, std::pair<std::string, std::string>> saves = {
            {"Mario", {"SAVE-v1", "SAVE-v2-newer"}},
            {"Wario", {noise(8192), "Wario played since"}},
            {"Yoshi", {noise(4096), "Yoshi played since"}},
        };
        for (const auto& [game, versions] : saves) {
            f.add_game(f.games / (game + ".nds"), System::Ds);
            f.write(f.games / (game + ".sav"), versions.first);
        }
        ASSERT_EQ(f.call("create_backup"), Json(3));
        const std::string name = f.archives()[0];
        // Every save changes after the backup, so the first restore writes all three with side
        // copies.
        for (const auto& [game, versions] : saves) f.write(f.games / (game + ".sav"), versions.second);

        if (c.first_on_a_full_disk) {
            // Room for Mario's save and its side copy, not for Wario's.
            auto run = process::run_and_capture({"/usr/bin/env", "LD_PRELOAD=" KESTROVA_FULL_DISK,
                                                 "KESTROVA_TEST_FREE_BYTES=64", KESTROVA_CMD, "restore_backup",
                                                 Json{{"name", name}}.dump()});
            ASSERT_TRUE(run) << run.error();
            // The child's stderr, trimmed, is compared as failure text with the expected first
            // answer.
            EXPECT_EQ(Result<Json>(fail(text::trim(run->err))), c.first_answer);
            EXPECT_EQ(read_file(f.games / "Wario.sav"), "Wario played since");
        } else {
            EXPECT_EQ(f.call("restore_backup", {{"name", name}}), c.first_answer);
        }
        EXPECT_EQ(read_file(f.games / "Mario.sav"), "SAVE-v1");
        EXPECT_EQ(read_file(f.games / "Mario.sav.kestrova-bak"), "SAVE-v2-newer");
        if (!c.played_between.empty()) f.write(f.games / "Mario.sav", c.played_between);

        EXPECT_EQ(f.call("restore_backup", {{"name", name}}), Json(3));
        for (const auto& [game, versions] : saves) {
            EXPECT_TRUE(read_file(f.games / (game + ".sav")) == versions.first) << game;
            // Compared as a whole: the backup's bytes are too many to be shown.
            std::string side_copy = read_file(f.games / (game + ".sav.kestrova-bak"));
            EXPECT_TRUE(side_copy == (game == "Mario" ? c.mario_side_copy : versions.second))
                << game << "'s side copy begins with " << testing::PrintToString(side_copy.substr(0, 20));
        }
        std::string log = read_file(f.home.data_dir() / "kestrova.log");
        // The count of saves left as they were shows that the save-by-save comparison happened.
        EXPECT_NE(log.find(fmt::format("[INFO] Sauvegarde {} restaurée : 3 fichier(s), dont {} déjà identique(s) à "
                                       "la sauvegarde et laissé(s) tel(s) quel(s)",
                                       name, c.left_as_they_were)),
                  std::string::npos)
            << log;
    }
}

// Hiding the game after the backup does not stop its save from being restored, although a hidden
// game's save is left out of a new backup.
TEST(SaveRestore, AHiddenGameGetsItsSaveBack) {
    Fixture f;
    f.add_game(f.games / "Mario.nds", System::Ds);
    auto save = f.games / "Mario.sav";
    f.write(save, "backed up");
    ASSERT_EQ(f.call("create_backup"), Json(1));
    auto db = commands::open_db().value();
    ASSERT_TRUE(db.execute("UPDATE games SET hidden = 1", {}));
    f.write(save, "played since");

    EXPECT_EQ(f.call("restore_backup", {{"name", f.archives()[0]}}), Json(1));
    EXPECT_EQ(read_file(save), "backed up");
    EXPECT_EQ(read_file(f.games / "Mario.sav.kestrova-bak"), "played since");
}

// The dolphin_path setting, if resolved against the working folder, would reach one of the two
// cards. Both relative values are ignored and give "nothing found". The absolute value finds the
// card in the User folder beside the set path.
TEST(SaveBackup, OnlyAbsoluteEmulatorFoldersAreSaved) {
    Fixture f;
    fs::path work = f.home.root() / "work";
    f.write(work / "User/GC/card.gci", "beside the working folder");
    f.write(work / "emu/User/GC/card.gci", "beside the emulator");
    fs::path saved_cwd = fs::current_path();
    fs::current_path(work);
    struct Case {
        std::string dolphin_path;
        Result<Json> expected;
    } cases[] = {
        {"dolphin-emu", fail(NOTHING_FOUND)},
        {"emu/dolphin-emu", fail(NOTHING_FOUND)},
        {(work / "emu/dolphin-emu").string(), Json(1)},
    };
    for (const auto& c : cases) {
        // Each case rewrites the settings file, so only that case's dolphin_path applies.
        f.home.write("data/com.orvandel.kestrova/settings.json", Json{{"dolphin_path", c.dolphin_path}}.dump());
        EXPECT_EQ(f.call("create_backup"), c.expected) << c.dolphin_path;
    }
    // The working folder is put back before the archive is read.
    fs::current_path(saved_cwd);
    auto manifest = backup::parse_manifest(f.describe(f.backups / f.archives()[0])["manifest"].get<std::string>());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->at(0).original, (work / "emu/User/GC/card.gci").string());
}

TEST(BackupCommands, ListPruneAndDelete) {
    Fixture f;
    // Listing an empty state answers [] and creates the archive folder.
    EXPECT_EQ(f.call("list_backups"), Json::array());
    ASSERT_TRUE(fs::is_directory(f.backups));
    for (int i = 1; i <= 11; ++i)
        f.home.write(f.backups / backup::archive_name(i), std::string(static_cast<std::size_t>(i), 'z'));
    for (const char* other : {"c.zip", "a.zip", ".zip", "UPPER.ZIP", "notes.txt"}) f.home.write(f.backups / other, "");
    // Access and modification times: the modification time is 1600000000 s plus 0.9 s.
    timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 900'000'000}};
    ::utimensat(AT_FDCWD, (f.backups / "c.zip").c_str(), times, 0);

    // Only lower-case ".zip" files with a stem are listed: 11 own archives plus c.zip and a.zip.
    // They come in descending name order, so c.zip comes first, then own archives from 11 down,
    // then a.zip. created_at is the whole second of the modification time.
    Json listed = *f.call("list_backups");
    ASSERT_EQ(listed.size(), 13u);
    EXPECT_EQ(listed[0].dump(), R"({"name":"c.zip","size_bytes":0,"created_at":1600000000})");
    EXPECT_EQ(listed[1]["name"], backup::archive_name(11));
    EXPECT_EQ(listed[1]["size_bytes"], 11);
    EXPECT_EQ(listed[12]["name"], "a.zip");

    // Only the program's own archives go, the oldest first; "a.zip" and "c.zip" were made by hand.
    EXPECT_EQ(backup::prune(f.backups, 10, ""), 1u);
    EXPECT_FALSE(fs::exists(f.backups / backup::archive_name(1)));
    EXPECT_EQ(backup::prune(f.backups, 0, ""), 9u);
    EXPECT_EQ(f.archives(),
              (std::vector<std::string>{".zip", "UPPER.ZIP", "a.zip", backup::archive_name(11), "c.zip", "notes.txt"}));

    // delete_backup checks names as restore does and answers the system error for a missing file
    // or a folder. Any name that passes is deleted, ".zip" included, even though the listing
    // leaves it out.
    fs::create_directories(f.backups / "dir.zip");
    struct Case {
        const char* name;
        Result<Json> expected;
    } cases[] = {
        {"../c.zip", fail("Nom de sauvegarde invalide")},
        {"c.ZIP", fail("Nom de sauvegarde invalide")},
        {"a\\c.zip", fail("Nom de sauvegarde invalide")},
        {"gone.zip", fail("No such file or directory")},
        {"dir.zip", fail("Is a directory")},
        {".zip", Json(nullptr)},
        {"c.zip", Json(nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call("delete_backup", {{"name", c.name}}), c.expected) << c.name;
    EXPECT_EQ(f.archives(),
              (std::vector<std::string>{"UPPER.ZIP", "a.zip", backup::archive_name(11), "dir.zip", "notes.txt"}));
}

// Own regular archives 1 and 5, plus a link and a folder under own names, plus hand-made names
// with the wrong digit count or a non-digit. Prune with a keep count of 0, naming archive 1 as the
// one just written, removes only archive 5.
TEST(BackupCommands, PruneLeavesWhatItDidNotWrite) {
    TempHome home;
    fs::path folder = home.root() / "backups";
    for (int i : {1, 5}) home.write(folder / backup::archive_name(i), "ours");
    auto target = home.write("elsewhere.zip", "the user's");
    fs::create_symlink(target, folder / backup::archive_name(8));
    fs::create_directories(folder / backup::archive_name(9));
    fs::create_directories(folder / "dir.zip");
    for (const char* hand_made :
         {"a.zip", "c.zip", "backup-1.zip", "backup-0000000000077.zip", "backup-00000000000x.zip"})
        home.write(folder / hand_made, "hand-made");

    // A clock set back made the archive just written sort before an older one: it stays all the
    // same, and only the program's own regular files count.
    EXPECT_EQ(backup::prune(folder, 0, backup::archive_name(1)), 1u);
    EXPECT_FALSE(fs::exists(folder / backup::archive_name(5)));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{backup::archive_name(1), backup::archive_name(8), backup::archive_name(9),
                                           "dir.zip", "a.zip", "c.zip", "backup-1.zip", "backup-0000000000077.zip",
                                           "backup-00000000000x.zip"}));
    // The link's target, outside the folder, keeps its bytes.
    EXPECT_EQ(read_file(target), "the user's");
}

// The pid of a process that has ended.
pid_t ended_process() {
    // Forks a child that exits at once, and reaps it before answering, so the pid no longer names
    // a running process.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Partial archives are named <archive>.part-<pid>-<n>, possibly with a six-character suffix after
// them. Only those of ended processes are removed. Pid 1 and this process's own pid are kept, as
// are names that break the pattern and a folder.
TEST(BackupCommands, ABackupClearsThePartialArchivesOfEndedProcesses) {
    Fixture f;
    f.write(f.dolphin / "GC/card.gci", "card");
    std::string ended = std::to_string(ended_process());
    std::string running = "1";  // init runs as long as the system does
    struct Case {
        std::string name;
        bool cleared;
    } cases[] = {
        // A backup killed while it wrote: its own file, and the zip library's file beside it.
        {backup::archive_name(5) + ".part-" + ended + "-0", true},
        {backup::archive_name(5) + ".part-" + ended + "-0.Ab12Cd", true},
        // Another process still writing its backup.
        {backup::archive_name(6) + ".part-" + running + "-3", false},
        {backup::archive_name(6) + ".part-" + running + "-3.Xy34Ef", false},
        // This one's own name: a backup of this process may be under way.
        {backup::archive_name(7) + ".part-" + std::to_string(::getpid()) + "-0", false},
        // Not a backup's partial archive.
        {"notes.zip.part-" + ended + "-0", false},
        {backup::archive_name(8) + ".part-" + ended, false},
        {backup::archive_name(8) + ".part-" + ended + "-0.toolong", false},
    };
    for (const auto& c : cases) f.home.write(f.backups / c.name, "partial");
    fs::create_directories(f.backups / (backup::archive_name(9) + ".part-" + ended + "-1"));

    ASSERT_EQ(f.call("create_backup"), Json(1));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(f.backups / c.name), !c.cleared) << c.name;
    EXPECT_TRUE(fs::is_directory(f.backups / (backup::archive_name(9) + ".part-" + ended + "-1")));
    // After the clean-up, only the new archive is listed.
    EXPECT_EQ(f.call("list_backups")->size(), 1u);
}

// Four old own archives plus the new one. backup_keep 2 keeps the new archive and archive 4. A
// keep of 0 still keeps the new one. With no setting all five stay. Hand-made c.zip and the
// dir.zip folder always stay.
TEST(BackupCommands, PruneKeepsTheSettingsCount) {
    struct Case {
        const char* settings;
        std::size_t own_archives;  // the new one among them
    } cases[] = {
        {R"({"backup_keep": 2})", 2},
        {R"({"backup_keep": 0})", 1},
        {"{}", 5},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (int i = 1; i <= 4; ++i) f.home.write(f.backups / backup::archive_name(i), "old");
        f.home.write(f.backups / "c.zip", "hand-made");
        fs::create_directories(f.backups / "dir.zip");
        f.write(f.dolphin / "GC/card.gci", "card");
        f.home.write("data/com.orvandel.kestrova/settings.json", c.settings);
        ASSERT_EQ(f.call("create_backup"), Json(1)) << c.settings;
        auto names = f.archives();
        std::vector<std::string> own;
        std::copy_if(names.begin(), names.end(), std::back_inserter(own), backup::own_archive_name);
        ASSERT_EQ(own.size(), c.own_archives) << c.settings;
        // The newest archive holds the one card plus the manifest.
        EXPECT_EQ(f.describe(f.backups / own.back())["entries"].size(), 2u) << "the new archive is kept";
        if (c.own_archives == 2) {
            EXPECT_EQ(own[0], backup::archive_name(4));
        }
        EXPECT_TRUE(fs::exists(f.backups / "c.zip")) << c.settings;
        EXPECT_TRUE(fs::is_directory(f.backups / "dir.zip")) << c.settings;
    }
}

// The opener receives the archive folder as its target. The inner block ends the FakeOpener before
// PATH is emptied, so the second call cannot start xdg-open. It fails with the spawn error, yet
// the removed folder is still recreated.
TEST(BackupCommands, OpenBackupsDirHandsTheFolderToXdgOpen) {
    Fixture f;
    {
        FakeOpener opener(f.home);
        EXPECT_EQ(f.call("open_backups_dir"), Json(nullptr));
        EXPECT_EQ(opener.opened(1), "1:" + f.backups.string() + "\n");
    }
    fs::remove_all(f.backups);
    std::string saved = std::getenv("PATH");
    setenv("PATH", (f.home.root() / "empty").c_str(), 1);
    auto failed = f.call("open_backups_dir");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(failed, Result<Json>(fail("No such file or directory")));
    EXPECT_TRUE(fs::is_directory(f.backups));
}

}  // namespace
