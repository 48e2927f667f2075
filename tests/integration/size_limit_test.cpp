// Writes past a file size limit (ulimit -f), as a real kestrova-cmd process started under one
// sees them: each writer answers with an error, as it does on a full disk, and leaves everything
// as it was, with no temporary file. Without the program's own care, the first such write ends
// it with SIGXFSZ.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engines/types.h"
#include "folder_snapshot.h"
#include "library.h"
#include "release_server.h"
#include "temp_home.h"
#include "test_app.h"

using engines::types::System;
namespace fs = std::filesystem;

namespace {

// 512 KiB, set as both soft and hard limit in the child. Each case makes its writer produce more
// than this, for example 600 * 1024 = 614400 bytes of mappings against 524288.
constexpr rlim_t LIMIT = 512 * 1024;

// Outcome of one limited run: signaled is true if a signal ended the child, exit_code stays -1
// unless it exited normally, and err holds its whole standard error.
struct Run {
    bool signaled = false;
    int exit_code = -1;
    std::string err;
};

// Runs kestrova-cmd with `arguments` under the file size limit, the signal at its default
// action as a user's shell leaves it.
Run run_limited(const TempHome& home, const std::vector<std::string>& arguments) {
    // The error file sits beside the home root, not inside it, so state(home) never sees it. A
    // root of /tmp/h gives /tmp/h.err.
    const fs::path err = home.root().parent_path() / (home.root().filename().string() + ".err");
    std::vector<std::string> words = {KESTROVA_CMD};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so words must outlive execv. The trailing nullptr is
    // the terminator execv requires.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // All allocation happens before the fork, so the child makes only system calls between fork
    // and execv.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        // With the hard limit equal to the soft one, the program cannot raise it again. The limit
        // is inherited across execv.
        rlimit limit{LIMIT, LIMIT};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Standard output is discarded and standard error goes to the file that read_file collects
        // after waitpid.
        int null = ::open("/dev/null", O_WRONLY);
        int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // If execv fails, the child's _exit(127) skips the parent's exit handlers, and 127 then fails
    // the exit-code check.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The error file is read only after waitpid returns, so everything the child wrote is in it.
    Run run{WIFSIGNALED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
    fs::remove(err);
    return run;
}

// What the home holds, but for what any run adds: the log's lines and the files that locks use.
fixtures::FolderSnapshot state(const TempHome& home) {
    auto all = fixtures::snapshot(home.root());
    // Entries are dropped by path suffix, so a run that only appends log lines or takes a lock
    // still compares equal.
    std::erase_if(all, [](const auto& entry) {
        return entry.first.ends_with("kestrova.log") || entry.first.ends_with("kestrova-lock");
    });
    return all;
}

// Bytes that no compression shrinks.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    // The fixed seed makes every call return the same bytes. Unsigned arithmetic wraps, and the
    // shift keeps the state's higher bits for each char.
    unsigned state = 7;
    for (auto& c : bytes) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    return bytes;
}

void add_games(int count, const std::string& name_stem) {
    auto db = commands::open_db().value();
    // All inserts share one transaction. A failed ASSERT returns from this function before COMMIT.
    ASSERT_TRUE(db.exec_batch("BEGIN"));
    for (int i = 0; i < count; ++i) {
        std::string path = "/games/" + name_stem + std::to_string(i) + ".gba";
        ASSERT_TRUE(library::insert_game_full(db, path, System::Gba, name_stem, {}, {}, {}));
    }
    ASSERT_TRUE(db.exec_batch("COMMIT"));
}

TEST(SizeLimit, EveryWriterAnswersWithAnErrorAndLeavesThingsAsTheyWere) {
    // The text glibc gives for EFBIG, which a write past RLIMIT_FSIZE returns once SIGXFSZ does
    // not end the process.
    const std::string too_large = "File too large";
    struct Case {
        const char* writer;
        // Prepares the home without the limit and answers kestrova-cmd's arguments.
        std::function<std::vector<std::string>(TempHome&, TestApp&, ReleaseServer&)> prepare;
        // It is matched as a substring of stderr, so longer messages pass.
        std::string error;  // what the rejection says, at least
    };
    const Case cases[] = {
        {"settings",
         [](TempHome& home, TestApp&, ReleaseServer&) -> std::vector<std::string> {
             // The settings file already exceeds LIMIT before the run, so rewriting it cannot fit.
             home.write(home.data_dir() / "settings.json", Json{{"sdl_mappings", std::string(600 * 1024, 'm')}}.dump());
             fs::create_directories(home.root() / "games");
             return {"add_library_path", Json{{"path", (home.root() / "games").string()}}.dump()};
         },
         too_large},
        {"export",
         [](TempHome& home, TestApp&, ReleaseServer&) -> std::vector<std::string> {
             // Each game holds a 120-byte name and a path of about 135 bytes. 2500 games make
             // about 637500 bytes before any JSON overhead, above 524288.
             add_games(2500, std::string(120, 'a'));
             // This content must survive, which the final state comparison checks.
             home.write("out/library.json", "the previous export");
             return {"export_library", Json{{"path", (home.root() / "out/library.json").string()}}.dump()};
         },
         too_large},
        {"cover",
         [](TempHome& home, TestApp&, ReleaseServer&) -> std::vector<std::string> {
             add_games(1, "Mario");
             fs::create_directories(home.data_dir() / "covers");
             // A 1 MiB image of noise is written outside covers/, so the cover copy alone crosses
             // the limit.
             auto image = home.write("big.png", noise(1 << 20));
             return {"set_game_cover", Json{{"gameId", 1}, {"path", image.string()}}.dump()};
         },
         too_large},
        {"backup",
         [](TempHome& home, TestApp&, ReleaseServer&) -> std::vector<std::string> {
             home.write("games/Mario.sav", noise(1 << 20));
             auto db = commands::open_db().value();
             EXPECT_TRUE(library::insert_game_full(db, (home.root() / "games/Mario.nds").string(), System::Ds, "Mario",
                                                   {}, {}, {}));
             fs::create_directories(home.data_dir() / "backups");
             return {"create_backup"};
         },
         too_large},
        {"restore",
         [](TempHome& home, TestApp& app, ReleaseServer&) -> std::vector<std::string> {
             auto save = home.write("games/Mario.sav", noise(1 << 20));
             auto db = commands::open_db().value();
             EXPECT_TRUE(library::insert_game_full(db, (home.root() / "games/Mario.nds").string(), System::Ds, "Mario",
                                                   {}, {}, {}));
             // The backup is made in-process without the limit. The save is then changed, so the
             // restore has a file to write back.
             EXPECT_EQ(app.call("create_backup"), Json(1));
             home.write(save, "played since");
             // The first directory entry is the only backup, since exactly one was made.
             std::string archive = fs::directory_iterator(home.data_dir() / "backups")->path().filename();
             return {"restore_backup", Json{{"name", archive}}.dump()};
         },
         "Restauration incomplète : 1 fichier(s) non restauré(s) sur 1 ; le journal les nomme."},
        {"engine update",
         [](TempHome&, TestApp& app, ReleaseServer& releases) -> std::vector<std::string> {
             releases.publish("hrydgard/ppsspp", "v1", {{"PPSSPP-x86_64.AppImage", "ELF ppsspp 1"}});
             EXPECT_EQ(app.call("install_engine", {{"system", "psp"}}), Json(nullptr));
             // Version v1 installs under no limit, while v2's 1 MiB asset makes the limited update
             // exceed it.
             releases.publish("hrydgard/ppsspp", "v2", {{"PPSSPP-x86_64.AppImage", noise(1 << 20)}});
             // The child gets the server's address through --endpoint, because app.endpoints()
             // only affects the in-process app.
             return {"--endpoint", "github=" + releases.url(), "update_engine", Json{{"system", "psp"}}.dump()};
         },
         too_large},
        {"scan of a database that outgrew the limit",
         [](TempHome& home, TestApp&, ReleaseServer&) -> std::vector<std::string> {
             auto db = commands::open_db().value();
             // The 600000-byte blob pushes the database file past 524288 before the run, so any
             // page added past its end fails in SQLite as "disk I/O error".
             EXPECT_TRUE(
                 db.exec_batch("CREATE TABLE padding (bytes BLOB); INSERT INTO padding VALUES (zeroblob(600000))"));
             // Enough new games that their rows need pages past the end of the file.
             for (int i = 0; i < 300; ++i)
                 home.write("games/" + std::string(100, 'z') + std::to_string(i) + ".gba", "rom");
             home.write(home.data_dir() / "settings.json",
                        Json{{"folders", {(home.root() / "games").string()}}}.dump());
             return {"scan_library"};
         },
         "disk I/O error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        // Each case gets a fresh home, release server and app, so no state carries over.
        TempHome home;
        ReleaseServer releases;
        TestApp app;
        app.endpoints().set("github", releases.url());
        auto arguments = c.prepare(home, app, releases);
        // The snapshot is taken after prepare, so only the limited run's changes can differ.
        auto before = state(home);
        auto run = run_limited(home, arguments);
        // A signal here would mean SIGXFSZ ended the program.
        EXPECT_FALSE(run.signaled);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(fixtures::differences(before, state(home)), "");
    }
}

}  // namespace
