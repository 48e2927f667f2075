// list_games over a library of 50,000 games: kestrova-cmd answering the command, as a whole
// process, beside the sqlite3 shell printing the same rows and columns as JSON
// (`sqlite3 -json`), both written to /dev/null. Also the answer's peak memory against its size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "library.h"
#include "library_json.h"

namespace fs = std::filesystem;

namespace {

constexpr int GAMES = 50'000;
constexpr int RUNS = 7;

// The best time of a few runs of each program, taken in turns so that both meet the same load
// (the machine is shared), and the largest peak seen.
std::pair<Measure, Measure> best_of(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    Measure best[2] = {{1e300, 0}, {1e300, 0}};
    for (int run = 0; run < RUNS; ++run) {
        for (int which = 0; which < 2; ++which) {
            auto m = run_measured(which == 0 ? first : second);
            best[which].millis = std::min(best[which].millis, m.millis);
            best[which].peak_bytes = std::max(best[which].peak_bytes, m.peak_bytes);
        }
    }
    return {best[0], best[1]};
}

// A library as users have it after a scan and a metadata run: covers, years, genres and
// summaries on most games, tags and notes on some, a few hidden.
void fill_library(sqlite::Database& db) {
    const char* systems[] = {"gba", "nds", "snes", "ps1", "ps2", "gamecube_wii", "psp", "n64"};
    const char* words[] = {"Légende", "Star", "Pilot", "Dragon", "Quête", "Kart", "Ninja", "Château", "Zéro", "Racer"};
    check(db.exec_batch("BEGIN").has_value(), "begin");
    auto insert = value(db.prepare("INSERT INTO games (path, system, title, cover_path, metadata_checked, favorite, "
                                   "play_count, play_time_secs, last_played, added_at, hidden, kind, game_id, "
                                   "size_bytes, missing, rating, notes, tags, launch_args, year, genres, developer, "
                                   "summary, resolution) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                                   "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)"),
                        "insert statement");
    for (int i = 0; i < GAMES; ++i) {
        const char* system = systems[i % std::size(systems)];
        std::string title = fmt::format("{} {} {} {}", words[i % 10], words[(i / 10) % 10], words[(i / 100) % 10], i);
        std::string path =
            fmt::format("/home/joueur/Jeux/{}/Collection {}/{} (Europe) (Rev 1).rom", system, i % 40, title);
        bool described = i % 10 < 7;
        auto text_if = [](bool present, std::string text) {
            return present ? std::optional(std::move(text)) : std::nullopt;
        };
        auto number_if = [](bool present, std::int64_t n) { return present ? std::optional(n) : std::nullopt; };
        check(insert
                  .bind({path,
                         system,
                         title,
                         text_if(described,
                                 fmt::format("/home/joueur/.local/share/com.orvandel.kestrova/covers/{}.png", i + 1)),
                         described,
                         i % 17 == 0,
                         i % 9,
                         (i % 9) * 1234,
                         number_if(i % 3 == 0, 1'700'000'000 + i),
                         std::int64_t{1'690'000'000} + i,
                         i % 100 == 0,
                         text_if(i % 8 == 5, "wii"),
                         text_if(i % 8 >= 3, fmt::format("SLUS_{:03}.{:02}", i % 1000, i % 100)),
                         std::int64_t{4'194'304} + i,
                         i % 50 == 0,
                         i % 6,
                         text_if(i % 20 == 0, "Sauvegarde avant le boss \"final\".\nÀ finir."),
                         text_if(i % 5 == 0, R"(["RPG","Co-op","À finir"])"),
                         text_if(i % 50 == 0, "--fullscreen"),
                         number_if(described, 1990 + i % 30),
                         text_if(described, "Action, Aventure"),
                         text_if(described, "Studio Éclair"),
                         text_if(i % 2 == 0, fmt::format("Un jeu où l'on « explore » {} mondes, affronte des "
                                                         "créatures et résout des énigmes. Édition {} avec des "
                                                         "niveaux inédits et un mode à deux joueurs.",
                                                         i % 12 + 2, i)),
                         text_if(i % 20 == 1, "1080p")})
                  .has_value(),
              "bind");
        check(insert.step().has_value(), "insert");
        check(insert.reset().has_value(), "reset");
    }
    check(db.exec_batch("COMMIT").has_value(), "commit");
}

double millis(const auto& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    fs::path root = pattern;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    auto db = value(commands::open_db(), "library");
    fill_library(db);
    auto db_path = root / "data" / "com.orvandel.kestrova" / "library.db";
    check(fs::exists(db_path), "library.db where kestrova-cmd reads it");

    // The processes first: a child's peak memory is reported at least as high as this
    // program's own peak when it was started, so that must stay small until then.
    auto [baseline, measured] =
        best_of({"sqlite3", "-json", db_path.string(), library::list_games_query()}, {KESTROVA_CMD, "list_games"});

    // In process, for the record: the answer built as records and a JSON tree, and written as text.
    std::string reply;
    double as_records = 1e300, as_text = 1e300;
    for (int run = 0; run < 3; ++run) {
        as_records =
            std::min(as_records, millis([&] { jsonutil::compact(Json(value(library::list_games(db), "list"))); }));
        as_text = std::min(as_text, millis([&] { reply = value(library::list_games_json(db), "list as text"); }));
    }
    std::printf("list_games, %d games (%d visible), answer of %.1f MB\n", GAMES, GAMES - GAMES / 100,
                reply.size() / 1e6);
    std::printf("  in process: records + JSON tree %8.1f ms, written as text %8.1f ms\n", as_records, as_text);
    std::printf("  (a) baseline sqlite3 -json, same rows:   %8.1f ms   peak %.1f MB\n", baseline.millis,
                baseline.peak_bytes / 1e6);
    std::printf("  (b) kestrova-cmd list_games:             %8.1f ms   ratio %.2f (target <= 1.5)\n", measured.millis,
                measured.millis / baseline.millis);
    std::printf("  peak memory %.1f MB = %.2f x the answer (target < 2)\n", measured.peak_bytes / 1e6,
                double(measured.peak_bytes) / double(reply.size()));

    std::error_code ec;
    if (!std::getenv("KESTROVA_BENCH_KEEP")) fs::remove_all(root, ec);
    return 0;
}
