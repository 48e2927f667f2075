/*
 * Integration tests drive the app's export_library, export_csv and import_library commands through
 * a TestApp, then check the written files and the games table directly. A Fixture bundles a
 * temporary home, the app and an open database handle. Its helpers insert rows, patch columns with
 * raw SQL, look rows up by path and write import files. The tests cover round trips and how
 * imported records merge into known rows. They also cover refusal of malformed, oversized or
 * non-regular inputs, how exports treat links, file modes and leftover temporary files, and which
 * records stay committed after a database error mid-import.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "library.h"
#include "temp_home.h"
#include "temporary_writer.h"
#include "test_app.h"
#include "util/files.h"

using engines::types::System;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so the temporary home and the app exist before
// commands::open_db() runs for db.
struct Fixture {
    TempHome home;
    TestApp app;
    sqlite::Database db = commands::open_db().value();

    // Inserts with kind "kind" and no optional values, then reads max(id) to get the id of the
    // newest row. EXPECT_TRUE stands where ASSERT_TRUE would not compile, since gtest's ASSERT_*
    // only work in functions returning void.
    std::int64_t add(const std::string& path, const std::string& title, System system = System::Gba) {
        EXPECT_TRUE(library::insert_game_full(db, path, system, title, "kind", std::nullopt, std::nullopt));
        auto statement = db.prepare("SELECT max(id) FROM games").value();
        EXPECT_TRUE(statement.step().value());
        return statement.row().i64(0).value();
    }
    // The assignment text is spliced into the SQL as given, and only the path is bound as ?1. A
    // failing ASSERT_TRUE returns from this helper only, so the calling test keeps running.
    void set(const std::string& path, const std::string& assignment) {
        auto done = db.execute("UPDATE games SET " + assignment + " WHERE path = ?1", {path});
        ASSERT_TRUE(done) << done.error();
    }
    // Scans the whole list_games result and answers the first row whose path matches, or nullopt
    // if none does.
    std::optional<library::Game> by_path(const std::string& path) {
        auto games = library::list_games(db).value();
        for (auto& game : games)
            if (game.path == path) return game;
        return std::nullopt;
    }
    // Every call overwrites the same import.json in the home, so each import sees only the content
    // passed here.
    Result<Json> import_text(const std::string& content) {
        auto file = home.write("import.json", content);
        return app.call("import_library", {{"path", file.string()}});
    }
    // Builds a path under the temporary home without creating anything there.
    std::string file(const std::string& name) const { return (home.root() / name).string(); }
};

// With no games, both commands report 0. The JSON export is an empty array, and the CSV holds only
// its 14-column header.
TEST(LibraryTransfer, EmptyLibraryExportsEmptyFiles) {
    Fixture f;
    EXPECT_EQ(*f.app.call("export_library", {{"path", f.file("lib.json")}}), 0);
    EXPECT_EQ(read_file(f.file("lib.json")), "[]");
    EXPECT_EQ(*f.app.call("export_csv", {{"path", f.file("lib.csv")}}), 0);
    EXPECT_EQ(read_file(f.file("lib.csv")),
              "title,system,kind,game_id,favorite,rating,play_count,play_time_secs,size_bytes,year,genres,developer,"
              "tags,path\n");
}

// B is hidden, so each export counts 1 and never mentions b.gba. In the CSV row, the title
// containing a comma is quoted. favorite is written as false, the counters as 0, and unset
// optional columns (game_id, size_bytes, year, genres, developer, tags) as empty cells.
TEST(LibraryTransfer, ExportsLeaveHiddenGamesOutAndFailCleanly) {
    Fixture f;
    f.add("/g/b.gba", "B");
    f.add("/g/a.gba", "a, the first");
    f.set("/g/b.gba", "hidden = 1");
    EXPECT_EQ(*f.app.call("export_csv", {{"path", f.file("lib.csv")}}), 1);
    auto csv = read_file(f.file("lib.csv"));
    EXPECT_NE(csv.find("\"a, the first\",gba,kind,,false,0,0,0,,,,,,/g/a.gba\n"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("b.gba"), std::string::npos);
    EXPECT_EQ(*f.app.call("export_library", {{"path", f.file("lib.json")}}), 1);
    EXPECT_EQ(read_file(f.file("lib.json")).find("b.gba"), std::string::npos);

    // A missing parent folder surfaces the operating system's error text. A call without a path
    // argument fails as well.
    auto nowhere = f.app.call("export_library", {{"path", f.file("no/such/folder/lib.json")}});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "No such file or directory");
    auto missing_arg = f.app.call("export_csv", Json::object());
    EXPECT_FALSE(missing_arg);
}

// Exports two rows and imports the same file back; both steps count 2. Alpha is listed first and
// carries missing = 1 beforehand. Clearing that flag in `before` and comparing the whole vectors
// shows import resets missing. Every other column set here (notes, tags, launch_args, last_played,
// title_locked and so on) comes back unchanged.
TEST(LibraryTransfer, ReimportingAnExportChangesNothingButTheMissingFlag) {
    Fixture f;
    f.add("/g/a.gba", "Alpha");
    f.add("/g/b.gba", "Beta");
    f.set("/g/a.gba",
          "favorite = 1, rating = 4, play_count = 3, play_time_secs = 60, last_played = 99, notes = 'n', "
          "tags = '[\"RPG\"]', title_locked = 1, launch_args = '-x', missing = 1");
    ASSERT_EQ(*f.app.call("export_library", {{"path", f.file("lib.json")}}), 2);
    auto before = library::list_games(f.db).value();

    EXPECT_EQ(*f.app.call("import_library", {{"path", f.file("lib.json")}}), 2);
    auto after = library::list_games(f.db).value();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(before[0].missing);
    before[0].missing = false;
    EXPECT_EQ(after, before);
}

// Two known rows are prepared with local values, then one file brings a new game, records for both
// known paths and a PS2 record. The answer 3 counts the new game and the two merged rows; the
// record with system "PS2" is neither added nor counted.
TEST(LibraryTransfer, ImportAddsNewGamesAndMergesKnownOnes) {
    Fixture f;
    f.add("/g/known.gba", "Known");
    f.set("/g/known.gba", "play_count = 7, favorite = 1, rating = 2, notes = 'mine'");
    f.add("/g/tagged.gba", "Tagged");
    f.set("/g/tagged.gba", "tags = '[\"Mine\"]', play_count = 1");
    // Taken before the import so the added_at check proves the timestamp is set at import time,
    // not taken from the file's 5.
    auto before = library::now_secs();

    auto imported = f.import_text(R"([
      {"id": 50, "path": "/g/new.nds", "system": "ds", "title": "New", "cover_path": "/c.png",
       "metadata_checked": true, "favorite": true, "play_count": 2, "play_time_secs": 30, "last_played": 77,
       "added_at": 5, "kind": "nds", "game_id": "NTR-1", "size_bytes": 64, "missing": true, "title_locked": true,
       "rating": 9, "notes": "hi", "tags": [" RPG ", "rpg", "Co-op"], "launch_args": "-f", "year": 2001,
       "genres": "g", "developer": "d", "summary": "s", "resolution": "1080p"},
      {"id": 1, "path": "/g/known.gba", "system": "gba", "title": "Renamed", "metadata_checked": false,
       "play_count": 3, "title_locked": false, "rating": 1, "notes": "theirs"},
      {"id": 2, "path": "/g/tagged.gba", "system": "gba", "title": "Locked name", "metadata_checked": false,
       "play_count": 9, "title_locked": true, "tags": ["Theirs"]},
      {"id": 3, "path": "/g/skipped.ps2", "system": "PS2", "title": "Skipped", "metadata_checked": false}
    ])");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(*imported, 3);
    EXPECT_FALSE(f.by_path("/g/skipped.ps2"));

    // For a new game, the file's id is not reused, and counters, favorite, rating, notes,
    // launch_args and title_locked are kept. Tags are trimmed and folded case-insensitively,
    // keeping the first spelling: " RPG " and "rpg" become one "RPG". cover_path,
    // metadata_checked, missing, year, summary and resolution from the file are dropped.
    auto added = f.by_path("/g/new.nds").value();
    EXPECT_NE(added.id, 50);
    EXPECT_EQ(added.system, "ds");
    EXPECT_EQ(added.kind, "nds");
    EXPECT_EQ(added.game_id, "NTR-1");
    EXPECT_EQ(added.size_bytes, 64);
    EXPECT_GE(added.added_at, before);
    EXPECT_TRUE(added.favorite);
    EXPECT_EQ(added.play_count, 2);
    EXPECT_EQ(added.play_time_secs, 30);
    EXPECT_EQ(added.last_played, 77);
    EXPECT_TRUE(added.title_locked);
    EXPECT_EQ(added.rating, 9);  // taken as given, like the other counters
    EXPECT_EQ(added.notes, "hi");
    EXPECT_EQ(added.launch_args, "-f");
    EXPECT_EQ(added.tags, (std::vector<std::string>{"RPG", "Co-op"}));
    EXPECT_EQ(added.cover_path, std::nullopt);
    EXPECT_FALSE(added.metadata_checked);
    EXPECT_FALSE(added.missing);
    EXPECT_EQ(added.year, std::nullopt);
    EXPECT_EQ(added.summary, std::nullopt);
    EXPECT_EQ(added.resolution, std::nullopt);

    // The unlocked record's "Renamed" is ignored and the local title stays. play_count ends at the
    // larger value here (7 over 3) and, below, for the tagged row (9 over 1). The local rating and
    // notes win over the imported ones.
    auto known = f.by_path("/g/known.gba").value();
    EXPECT_EQ(known.title, "Known");
    EXPECT_FALSE(known.title_locked);
    EXPECT_EQ(known.play_count, 7);
    EXPECT_FALSE(known.favorite);  // an imported false clears a favourite
    EXPECT_EQ(known.rating, 2);
    EXPECT_EQ(known.notes, "mine");

    // A record marked title_locked replaces the local title and sets the lock, while the row's
    // existing tags are kept over the imported ones.
    auto tagged = f.by_path("/g/tagged.gba").value();
    EXPECT_EQ(tagged.title, "Locked name");
    EXPECT_TRUE(tagged.title_locked);
    EXPECT_EQ(tagged.play_count, 9);
    EXPECT_EQ(tagged.tags, std::vector<std::string>{"Mine"});
}

// The record here is a plain positional array rather than an object. After the merge the row still
// has hidden = 1, and favorite reads 1.
TEST(LibraryTransfer, ImportKeepsHiddenRowsHidden) {
    Fixture f;
    f.add("/g/h.gba", "Hidden");
    f.set("/g/h.gba", "hidden = 1");
    ASSERT_TRUE(f.import_text(R"([[1, "/g/h.gba", "gba", "H", null, false, true]])"));
    auto db_hidden = f.db.prepare("SELECT hidden, favorite FROM games").value();
    ASSERT_TRUE(db_hidden.step().value());
    EXPECT_EQ(db_hidden.row().i64(0).value(), 1);
    EXPECT_EQ(db_hidden.row().i64(1).value(), 1);
}

// Each case must fail with a message starting with the given prefix. Afterwards the table must
// still hold only its one row, so no case is partly applied. Elements are counted from zero:
// "element 1" is the second record. The cases are: a missing required field, a bare object instead
// of an array, trailing data, a duplicate key, bytes that are not UTF-8, and nesting deeper than 3
// levels.
TEST(LibraryTransfer, InvalidFilesChangeNothing) {
    Fixture f;
    f.add("/g/a.gba", "A");
    const std::string good =
        R"({"id": 1, "path": "/g/new.gba", "system": "gba", "title": "N", "metadata_checked": false})";
    struct Case {
        std::string content;
        std::string error;
    } cases[] = {
        {"[" + good + R"(, {"id": 2, "path": "/g/x", "system": "gba", "title": "X"}])",
         "Fichier d'export invalide : missing field `metadata_checked` at element 1"},
        {good, "Fichier d'export invalide : invalid type: map, expected a sequence"},
        {"[" + good + "] []", "Fichier d'export invalide : "},
        {R"([{"id": 1, "id": 1, "path": "/g/x", "system": "gba", "title": "X", "metadata_checked": false}])",
         "Fichier d'export invalide : duplicate field `id`"},
        {"[\"\xff\"]", "stream did not contain valid UTF-8"},
        {"[" + good + ", [[[[]]]]]", "Fichier d'export invalide : imbrication de plus de 3 niveaux à l'élément 1"},
    };
    for (const auto& c : cases) {
        auto answer = f.import_text(c.content);
        ASSERT_FALSE(answer) << c.content;
        // Only the prefix is compared, so messages may carry further detail after it, as the
        // trailing-data case relies on.
        EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error) << answer.error();
    }
    EXPECT_EQ(library::list_games(f.db).value().size(), 1u);
    // A missing file and a directory are refused with the operating system's own error texts.
    auto absent = f.app.call("import_library", {{"path", f.file("absent.json")}});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "No such file or directory");
    std::filesystem::create_directories(f.file("folder.json"));
    auto folder = f.app.call("import_library", {{"path", f.file("folder.json")}});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory");
}

// A FIFO chosen in the dialog would block the window; /dev/zero would fill the memory.
TEST(LibraryTransfer, HostileFilesAreRefused) {
    // A FIFO made with mkfifo and a symlink to /dev/zero both get the same refusal, so neither is
    // read.
    Fixture f;
    f.add("/g/a.gba", "A");
    ASSERT_EQ(::mkfifo(f.file("fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", f.file("zero.json"));
    for (const char* name : {"fifo.json", "zero.json"}) {
        auto answer = f.app.call("import_library", {{"path", f.file(name)}});
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), "Ce n'est pas un fichier ordinaire : choisis un fichier");
    }
}

// Beside the export, what a killed export left goes; what stands there under a temporary file's
// name and is not one of ours (a link, a FIFO) is neither followed nor removed, and a temporary
// file a living export holds stays.
TEST(LibraryTransfer, ExportsClearWhatKilledExportsLeftAndNothingElse) {
    // The "out" folder holds a file whose name only ends in .tmp, a link and a FIFO carrying the
    // temporary prefix, and a temporary file held open by a living writer. After each export only
    // the killed writer's file may be gone. The final listing proves exactly these remain beside
    // the two exports.
    Fixture f;
    f.add("/g/a.gba", "A");
    const fs::path dir = f.home.root() / "out";
    auto victim = f.home.write("victim.txt", "precious");
    auto notes = f.home.write("out/export.json.tmp", "the user's own notes");
    fs::create_symlink(victim, dir / ".kestrova-tmp-Link01");
    ASSERT_EQ(::mkfifo((dir / ".kestrova-tmp-Fifo01").c_str(), 0600), 0);
    // Kept alive across both commands, so its file must survive two rounds of cleanup.
    TemporaryWriter living(dir, "an export being written");
    for (const char* command : {"export_library", "export_csv"}) {
        // A new killed writer per command makes each command prove on its own that it clears
        // leftovers.
        TemporaryWriter killed(dir, "half an export");
        killed.kill();
        for (const char* name : {"export.json", "export.csv"}) {
            // Each command writes both file names, so the cleanup runs in the same folder more
            // than once per round.
            EXPECT_EQ(*f.app.call(command, {{"path", (dir / name).string()}}), 1) << command << " " << name;
            EXPECT_NE(read_file(dir / name).find("/g/a.gba"), std::string::npos) << command << " " << name;
        }
        EXPECT_FALSE(fs::exists(killed.path())) << command;
        EXPECT_EQ(read_file(living.path()), "an export being written") << command;
    }
    EXPECT_EQ(read_file(notes), "the user's own notes");
    EXPECT_EQ(fs::read_symlink(dir / ".kestrova-tmp-Link01"), victim);
    EXPECT_EQ(read_file(victim), "precious");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"export.csv", "export.json", "export.json.tmp", ".kestrova-tmp-Link01",
                                            ".kestrova-tmp-Fifo01", living.path().filename().string()}));
}

// The user chose the file: a link there is the user's way to name it, so its target is what the
// export replaces, the link stays, and an existing file keeps the mode the user gave it.
TEST(LibraryTransfer, ExportsReplaceTheTargetOfTheUsersLinkAndKeepItsMode) {
    // umask can only be read by setting it, so it is set to 0 and at once restored. A new file
    // then gets 0644 minus the umask: with umask 022 that is 0644, and with 077 it is 0600.
    const mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    struct Case {
        const char* name;
        // Builds what stands in `dir` and answers the path the export is given.
        std::function<fs::path(const fs::path& dir)> prepare;
        const char* written;  // the file that must receive the content, relative to `dir`
        mode_t mode;          // its mode afterwards
    };
    // Sets the mode explicitly with chmod so the umask does not change what the case starts from.
    // Its ASSERT_EQ returns from the lambda only.
    auto file = [](const fs::path& path, mode_t mode) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "old";
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    // The cases cover a new file, which gets the default mode, and an existing 0600 file, which
    // keeps 0600. Through a link, the target is written and keeps its 0640. A dangling link gets
    // its absent target created with the default mode.
    const Case cases[] = {
        {"a new file", [](const fs::path& dir) { return dir / "new.out"; }, "new.out", 0644 & ~umask_now},
        {"a 0600 file",
         [&](const fs::path& dir) {
             file(dir / "private.out", 0600);
             return dir / "private.out";
         },
         "private.out", 0600},
        {"a link to a file",
         [&](const fs::path& dir) {
             file(dir / "real/target.out", 0640);
             fs::create_symlink(dir / "real/target.out", dir / "link.out");
             return dir / "link.out";
         },
         "real/target.out", 0640},
        {"a chain of relative links from another folder",
         [&](const fs::path& dir) {
             file(dir / "real/target.out", 0600);
             fs::create_directories(dir / "links");
             // Relative link targets resolve from the folder that holds the link: "../mid.out"
             // seen from links/ is dir/mid.out, whose "real/target.out" is dir/real/target.out.
             fs::create_symlink("real/target.out", dir / "mid.out");
             fs::create_symlink("../mid.out", dir / "links/link.out");
             return dir / "links/link.out";
         },
         "real/target.out", 0600},
        {"a dangling link",
         [](const fs::path& dir) {
             fs::create_directories(dir / "real");
             fs::create_symlink(dir / "real/absent.out", dir / "link.out");
             return dir / "link.out";
         },
         "real/absent.out", 0644 & ~umask_now},
    };
    for (const char* command : {"export_library", "export_csv"}) {
        for (const auto& c : cases) {
            // A fresh Fixture per case and command, so no case sees files or rows another case
            // left.
            Fixture f;
            f.add("/g/a.gba", "A");
            const fs::path dir = f.home.root() / "exports";
            fs::create_directories(dir);
            const fs::path chosen = c.prepare(dir);
            // Recorded before the export so the later check shows the link was kept, not replaced
            // by a regular file.
            const bool was_link = fs::is_symlink(chosen);
            auto answer = f.app.call(command, {{"path", chosen.string()}});
            ASSERT_TRUE(answer) << command << ", " << c.name << ": " << answer.error();
            EXPECT_EQ(fs::is_symlink(chosen), was_link) << command << ", " << c.name;
            EXPECT_NE(read_file(dir / c.written).find("/g/a.gba"), std::string::npos) << command << ", " << c.name;
            struct stat info {};
            // lstat rather than stat, so a symlink standing at the written path fails S_ISREG
            // instead of being followed.
            ASSERT_EQ(::lstat((dir / c.written).c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode)) << command << ", " << c.name;
            EXPECT_EQ(info.st_mode & 0777, c.mode) << command << ", " << c.name;
            // After a successful export, no name under dir, in any subfolder, may start with the
            // temporary prefix.
            for (const auto& entry : fs::recursive_directory_iterator(dir))
                EXPECT_FALSE(entry.path().filename().string().starts_with(files::kTemporaryPrefix))
                    << command << ", " << c.name << ": " << entry.path();
        }
    }
}

// The system calls read a path up to its first NUL: "out\0x" would be checked as one name and
// written as another.
TEST(LibraryTransfer, ExportsRefuseAPathHoldingANul) {
    // The path is "out" followed by a NUL and "x", built with an explicit length so the bytes
    // after the NUL survive. The error shows the NUL as \x00, and the existing "out" file stays
    // untouched.
    Fixture f;
    f.add("/g/a.gba", "A");
    auto kept = f.home.write("out", "precious");
    for (const char* command : {"export_library", "export_csv"}) {
        auto answer = f.app.call(command, {{"path", kept.string() + std::string("\0x", 2)}});
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error(),
                  "chemin refusé « " + kept.string() + "\\x00x » : il contient un caractère de contrôle");
        EXPECT_EQ(read_file(kept), "precious");
    }
}

// 512 << 20 is 536870912 bytes, and one more is past the limit. The refusal depends only on the
// size, so the file's content is never needed.
TEST(LibraryTransfer, ImportRefusesFilesPastItsLimit) {
    Fixture f;
    auto big = f.home.write("big.json", "");
    fs::resize_file(big, (std::uintmax_t{512} << 20) + 1);  // sparse: costs no disk
    auto answer = f.app.call("import_library", {{"path", big.string()}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Fichier trop volumineux : 512 Mio au plus");
}

// Game paths reach system calls later, which cut a text at a NUL byte.
TEST(LibraryTransfer, ImportRefusesPathsThatAreNotAbsoluteLocalPaths) {
    // The second record carries each bad path in turn; the errors count elements from zero. An
    // empty path is reported as relative, and a URL gets its own message.
    Fixture f;
    f.add("/g/a.gba", "A");
    struct Case {
        std::string path;
        std::string problem;
    } cases[] = {
        {std::string("/tmp/x\0/../../etc/passwd", 24), "field `path`: holds a NUL character at element 1"},
        {"games/x.gba", "field `path`: a relative path, expected an absolute local path at element 1"},
        {"", "field `path`: a relative path, expected an absolute local path at element 1"},
        {"https://evil.example/x.gba", "field `path`: a URL, expected a local path at element 1"},
    };
    for (const auto& c : cases) {
        // Built as Json and dumped, so the library encodes each path, NUL included, rather than
        // hand-written JSON text.
        Json records = Json::array();
        records.push_back(
            {{"id", 1}, {"path", "/g/new.gba"}, {"system", "gba"}, {"title", "N"}, {"metadata_checked", false}});
        records.push_back(
            {{"id", 2}, {"path", c.path}, {"system", "gba"}, {"title", "X"}, {"metadata_checked", false}});
        auto answer = f.import_text(records.dump());
        ASSERT_FALSE(answer) << c.path;
        EXPECT_EQ(answer.error(), "Fichier d'export invalide : " + c.problem);
    }
    ASSERT_EQ(library::list_games(f.db).value().size(), 1u) << "the valid first record was undone too";
}

// A trigger aborts the insert of /g/3.gba. Records 1 and 2 are merged before it, and records 4 and
// 5 are never reached. The import reports the trigger's message.
TEST(LibraryTransfer, ImportKeepsTheRecordsMergedBeforeADatabaseError) {
    Fixture f;
    auto refused = f.db.exec_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON games WHEN NEW.path = '/g/3.gba' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    ASSERT_TRUE(refused);
    std::string records = "[";
    // In the format string, {{ and }} are literal braces, {0} is i and {1} is the separating
    // comma. For example, i = 2 yields `,{"id": 2, "path": "/g/2.gba", ... "play_count": 2}`.
    for (int i = 1; i <= 5; ++i)
        records += fmt::format(R"({1}{{"id": {0}, "path": "/g/{0}.gba", "system": "gba",
            "title": "T{0}", "metadata_checked": false, "play_count": {0}}})",
                               i, i > 1 ? "," : "");
    records += "]";
    auto answer = f.import_text(records);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "refused by test");
    // A second connection reads the table, so the two rows it sees were committed, not merely
    // visible inside the import's own connection.
    auto other = commands::open_db().value();
    auto games = library::list_games(other).value();
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[1].path, "/g/2.gba");
    EXPECT_EQ(games[1].play_count, 2);
}

}  // namespace
