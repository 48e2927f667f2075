// Imports of 10,000 and 100,000 records and of a 200 MB file, and the missing-file refresh over
// 10,000 rows, in a temporary data folder, each beside a plain SQLite loop doing the same number
// of writes in one transaction.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "app.h"
#include "bench_support.h"
#include "commands/dispatcher.h"
#include "library.h"
#include "library_transfer.h"

namespace fs = std::filesystem;

namespace {

constexpr int RECORDS = 10'000;  // rows of the missing-file refresh

class BenchApp final : public App {
public:
    // BenchApp drops every event and answers each dialog with no path, so commands run here
    // without any user interface.
    void emit(const std::string&, const Json&) override {}
    Result<std::optional<std::string>> pick_path(DialogKind) override { return std::nullopt; }
};

// Wall-clock milliseconds from steady_clock, which changes to the system clock do not affect. The
// callers keep the smallest of several results.
double millis(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(const std::string& name, double measured, const std::string& baseline_name, double baseline) {
    // The ratio is measured over baseline: for example, 30 ms against 20 ms prints 1.50. Above 1
    // means the program is slower than the plain loop.
    std::printf("%-52s %8.1f ms   baseline (%s) %8.1f ms   ratio %5.2f\n", name.c_str(), measured,
                baseline_name.c_str(), baseline, measured / baseline);
}

// A plain table standing in for `games`, written with the same number of statements.
sqlite::Database scratch_db(const fs::path& folder) {
    // The same table t is created here for the insert baseline and for the refresh baseline.
    auto db = value(sqlite::Database::open(folder / "baseline.db", 0x6 /* read-write, create */), "baseline db");
    check(db.exec_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, path TEXT UNIQUE, system TEXT, title TEXT, "
                        "added INTEGER, kind TEXT, gid TEXT, size INTEGER, missing INTEGER DEFAULT 0)")
              .has_value(),
          "baseline table");
    return db;
}

// Plain INSERTs of `count` rows like the imported ones, in one transaction: the baseline.
double plain_inserts(const fs::path& root, int count) {
    // The file is deleted before each call, so every baseline starts from an empty database.
    // Without this, CREATE TABLE in scratch_db would fail on the existing table t.
    fs::remove(root / "baseline.db");
    auto db = scratch_db(root);
    return millis([&] {
        check(db.exec_batch("BEGIN").has_value(), "begin");
        auto insert = value(db.prepare("INSERT INTO t (path, system, title, added, kind, gid, size) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
                            "baseline statement");
        for (int i = 0; i < count; ++i) {
            // The paths, titles and ids use the same patterns as the exported games, so the rows
            // are of the same shape and length.
            std::string path = fmt::format("/games/import/game-{}.gba", i);
            check(insert
                      .bind({path, "gba", fmt::format("Game {}", i), library::now_secs(), nullptr,
                             fmt::format("AGB-{}", i), std::int64_t{4194304}})
                      .has_value(),
                  "baseline bind");
            check(insert.step().has_value(), "baseline insert");
            // Resetting lets the one prepared statement be bound and stepped again for the next
            // row.
            check(insert.reset().has_value(), "baseline reset");
        }
        check(db.exec_batch("COMMIT").has_value(), "commit");
    });
}

// An export of a library of `count` games, as the program writes it.
void bench_import_export(const fs::path& root, int count) {
    // Ids run from 1 to count. Favorite alternates, play_count cycles through 0 to 6, and play
    // time grows by 13 s per game, so the records differ from one another.
    std::vector<library::Game> games(count);
    for (int i = 0; i < count; ++i) {
        auto& game = games[i];
        game.id = i + 1;
        game.path = fmt::format("/games/import/game-{}.gba", i);
        game.system = "gba";
        game.title = fmt::format("Game {}", i);
        game.favorite = i % 2;
        game.play_count = i % 7;
        game.play_time_secs = i * 13;
        game.game_id = fmt::format("AGB-{}", i);
        game.size_bytes = 4'194'304;
        game.rating = 3;
        game.tags = {"Action", "Retro"};
    }
    std::string records = library::to_export_json(games);
    // Only the JSON text is kept after this. The records themselves are not needed again.
    games.clear();
    auto file = root / "export.json";
    // The temporary stream is flushed and closed at the end of this statement, before the import
    // reads the file.
    std::ofstream(file) << records;

    // The best of three runs, each into a library of its own that exists already, as it does
    // once the user has scanned: the machines are shared and noisy.
    const auto* import = commands::find_command("import_library");
    check(import != nullptr, "import_library registered");
    // This starts above any real time, so the first run always replaces it.
    double measured = 1e300;
    for (int run = 0; run < 3; ++run) {
        // Each run gets its own data folder and so its own library. For example, the second run of
        // 10,000 records uses data-import-10000-1.
        setenv("XDG_DATA_HOME", (root / fmt::format("data-import-{}-{}", count, run)).c_str(), 1);
        // Opening the library here creates it before the timer starts, so its creation is not part
        // of the measured import.
        value(commands::open_db(), "library");
        BenchApp app;
        Json answer;
        measured = std::min(measured, millis([&] {
                                answer = value(value(import->handler(app, commands::Args("import_library",
                                                                                         {{"path", file.string()}})),
                                                     "import")
                                                   .into_value(),
                                               "import answer");
                            }));
        // The import answers with the number of records it wrote, and this must equal count.
        check(answer == count, "every record imported");
    }
    // Parsing is timed by itself to show how much of the import time goes to reading the records.
    double reading = millis([&] { value(library::parse_export(records), "parse"); });
    // Each call deletes baseline.db and rebuilds it, so all three times start from an empty table.
    double baseline = std::min({plain_inserts(root, count), plain_inserts(root, count), plain_inserts(root, count)});
    report(fmt::format("import_library, {} records ({:.1f} MB)", count, records.size() / 1e6), measured,
           fmt::format("{} INSERTs, one transaction", count), baseline);
    std::printf("  of which reading the records: %.1f ms\n", reading);
}

// A file of about 200 MB: two million short records, written straight to disk.
void bench_import_large(const fs::path& root) {
    constexpr int COUNT = 2'000'000;
    auto file = root / "large.json";
    {
        std::ofstream out(file);
        out << "[";
        // A comma and newline go before every record except the first, which keeps the array valid
        // JSON.
        for (int i = 0; i < COUNT; ++i)
            out << fmt::format(
                R"({}{{"id":{},"path":"/games/import/game-{}.gba","system":"gba","title":"Game {}","metadata_checked":false}})",
                i ? ",\n" : "\n", i + 1, i, i);
        out << "\n]\n";
    }
    auto size = fs::file_size(file);
    setenv("XDG_DATA_HOME", (root / "data-import-large").c_str(), 1);
    value(commands::open_db(), "library");
    // run_measured gives the elapsed time and the peak memory in bytes. These are compared with
    // the plain loop and with the file size.
    auto [measured, peak] = run_measured({KESTROVA_CMD, "import_library", Json{{"path", file.string()}}.dump()});
    double baseline = plain_inserts(root, COUNT);
    report(fmt::format("import_library, {:.0f} MB file (kestrova-cmd)", size / 1e6), measured,
           fmt::format("{} INSERTs, one transaction", COUNT), baseline);
    // For example, a peak of 500 MB on a 200 MB file prints 2.50, which is under the target.
    std::printf("  peak memory %.0f MB = %.2f x the file (target < 3)\n", peak / 1e6, double(peak) / double(size));
    fs::remove(file);
}

void bench_refresh(const fs::path& root) {
    auto folder = root / "games";
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < RECORDS; ++i) {
        paths.push_back((folder / fmt::format("game-{}.nds", i)).string());
        std::ofstream(paths.back()) << "rom";
    }
    auto db = value(commands::open_db(), "open library");
    // in_one_commit puts all 10,000 inserts into one commit, and TRY stops at the first failed
    // insert.
    auto inserted = sqlite::in_one_commit<void>(db, [&]() -> Result<void> {
        for (const auto& path : paths)
            TRY(library::insert_game_full(db, path, engines::types::System::Ds, "Game", std::nullopt, std::nullopt,
                                          std::nullopt));
        return {};
    });
    check(inserted.has_value(), "library rows");
    // Half the files disappear, so the refresh writes 5,000 flags.
    for (int i = 0; i < RECORDS; i += 2) fs::remove(paths[i]);

    std::uint64_t missing = 0;
    double changed = millis([&] { missing = value(library::refresh_missing(db), "refresh"); });
    // With 10,000 rows and every even index removed, exactly 5,000 rows must be flagged.
    check(missing == RECORDS / 2, "half the rows missing");
    // The second pass finds every flag already correct, so it measures the cost of checking
    // without writing.
    double unchanged = millis([&] { value(library::refresh_missing(db), "refresh again"); });

    auto scratch = scratch_db(root);
    check(scratch.exec_batch("BEGIN").has_value(), "begin");
    // The rows get ids from 1 to 10,000 and the same paths as the library, so the baseline stats
    // the same files.
    for (int i = 0; i < RECORDS; ++i)
        check(scratch.execute("INSERT INTO t (id, path) VALUES (?1, ?2)", {i + 1, paths[i]}).has_value(), "fill");
    check(scratch.exec_batch("COMMIT").has_value(), "commit");
    // The baseline stats every path but updates only the 5,000 that are gone. It is compared with
    // both refresh times.
    double baseline = millis([&] {
        check(scratch.exec_batch("BEGIN").has_value(), "begin");
        for (int i = 0; i < RECORDS; ++i) {
            struct stat info;
            bool gone = ::stat(paths[i].c_str(), &info) != 0;
            if (gone)
                check(scratch.execute("UPDATE t SET missing = ?1 WHERE id = ?2", {true, i + 1}).has_value(), "update");
        }
        check(scratch.exec_batch("COMMIT").has_value(), "commit");
    });
    report(fmt::format("refresh_missing, {} rows, {} flags changed", RECORDS, RECORDS / 2), changed,
           "stat + UPDATEs, one transaction", baseline);
    report(fmt::format("refresh_missing, {} rows, nothing changed", RECORDS), unchanged,
           "stat + UPDATEs, one transaction", baseline);
}

}  // namespace

int main() {
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's own buffer.
    std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    fs::path root = pattern;
    // HOME and XDG_DATA_HOME both point inside the temporary folder, so the library and settings
    // the commands open are created there.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    bench_import_export(root, 10'000);
    bench_import_export(root, 100'000);
    // Setting KESTROVA_BENCH_QUICK skips writing and importing the 200 MB file.
    if (!std::getenv("KESTROVA_BENCH_QUICK")) bench_import_large(root);
    // table t must not exist when bench_refresh calls scratch_db, or its CREATE TABLE would fail.
    fs::remove(root / "baseline.db");
    // A library of its own, without the imported rows.
    setenv("XDG_DATA_HOME", (root / "data-refresh").c_str(), 1);
    bench_refresh(root);

    // The error_code overload reports a failed removal in ec instead of throwing, and main still
    // returns 0.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
