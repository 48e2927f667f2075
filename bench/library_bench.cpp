// Import of 10,000 records and the missing-file refresh over 10,000 rows, in a temporary data
// folder, each beside a plain SQLite loop doing the same number of writes in one transaction.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "app.h"
#include "commands/dispatcher.h"
#include "library.h"
#include "library_transfer.h"

namespace fs = std::filesystem;

namespace {

constexpr int RECORDS = 10'000;

class BenchApp final : public App {
public:
    void emit(const std::string&, const Json&) override {}
    Result<std::optional<std::string>> pick_path(DialogKind) override { return std::nullopt; }
};

double millis(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T value(Result<T> result, const char* what) {
    check(result.has_value(), fmt::format("{}: {}", what, result ? "" : result.error()));
    return std::move(*result);
}

void report(const std::string& name, double measured, const std::string& baseline_name, double baseline) {
    std::printf("%-52s %8.1f ms   baseline (%s) %8.1f ms   ratio %5.2f\n", name.c_str(), measured,
                baseline_name.c_str(), baseline, measured / baseline);
}

// A plain table standing in for `games`, written with the same number of statements.
sqlite::Database scratch_db(const fs::path& folder) {
    auto db = value(sqlite::Database::open(folder / "baseline.db", 0x6 /* read-write, create */), "baseline db");
    check(db.exec_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, path TEXT UNIQUE, system TEXT, title TEXT, "
                        "added INTEGER, kind TEXT, gid TEXT, size INTEGER, missing INTEGER DEFAULT 0)")
              .has_value(),
          "baseline table");
    return db;
}

void bench_import(const fs::path& root) {
    // The file an export of such a library writes.
    std::vector<library::Game> games(RECORDS);
    for (int i = 0; i < RECORDS; ++i) {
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
    auto file = root / "export.json";
    std::ofstream(file) << records;

    BenchApp app;
    const auto* import = commands::find_command("import_library");
    check(import != nullptr, "import_library registered");
    Json answer;
    double measured = millis([&] {
        answer = value(import->handler(app, commands::Args("import_library", {{"path", file.string()}})), "import");
    });
    check(answer == RECORDS, "every record imported");
    double reading = millis([&] { value(library::parse_export(records), "parse"); });

    auto db = scratch_db(root);
    double baseline = millis([&] {
        check(db.exec_batch("BEGIN").has_value(), "begin");
        for (int i = 0; i < RECORDS; ++i) {
            std::string path = fmt::format("/games/import/game-{}.gba", i);
            check(db.execute("INSERT INTO t (path, system, title, added, kind, gid, size) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                             {path, "gba", fmt::format("Game {}", i), library::now_secs(), nullptr,
                              fmt::format("AGB-{}", i), std::int64_t{4194304}})
                      .has_value(),
                  "baseline insert");
        }
        check(db.exec_batch("COMMIT").has_value(), "commit");
    });
    report(fmt::format("import_library, {} records", RECORDS), measured,
           fmt::format("{} INSERTs, one transaction", RECORDS), baseline);
    std::printf("  of which reading the %zu-byte file: %.1f ms\n", records.size(), reading);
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
    check(missing == RECORDS / 2, "half the rows missing");
    double unchanged = millis([&] { value(library::refresh_missing(db), "refresh again"); });

    auto scratch = scratch_db(root);
    check(scratch.exec_batch("BEGIN").has_value(), "begin");
    for (int i = 0; i < RECORDS; ++i)
        check(scratch.execute("INSERT INTO t (id, path) VALUES (?1, ?2)", {i + 1, paths[i]}).has_value(), "fill");
    check(scratch.exec_batch("COMMIT").has_value(), "commit");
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
    std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    fs::path root = pattern;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    bench_import(root);
    fs::remove(root / "baseline.db");
    // A library of its own, without the imported rows.
    setenv("XDG_DATA_HOME", (root / "data-refresh").c_str(), 1);
    bench_refresh(root);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
