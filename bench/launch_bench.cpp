// Time from the launch_game call to the emulator's exec (the fake emulator writes the clock as
// its first act), beside a bare posix_spawn of the same script in the same run.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "app_data.h"
#include "commands/game_launch.h"
#include "library.h"
#include "settings.h"
#include "temp_home.h"

// The process environment, passed to the bare posix_spawn.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Median of 40 runs: the 21st smallest value after sorting.
constexpr int RUNS = 40;

// Drops every event and answers every dialog with no path, so launch_game runs with no user
// interface.
class QuietApp final : public App {
public:
    void emit(const std::string&, const Json&) override {}
    Result<std::optional<std::string>> pick_path(DialogKind) override { return std::nullopt; }
};

// Wall-clock nanoseconds since the epoch, the same scale as the script's date +%s%N; a steady
// clock would not compare with it.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The clock the fake emulator wrote at its start, in nanoseconds; waits for it.
std::int64_t exec_time(const fs::path& stamp) {
    // Polls every 200 µs. A value of 0 or less is ignored, so an empty or half-written stamp is
    // not taken; the loop waits forever if the script never writes.
    for (;;) {
        std::ifstream in(stamp);
        std::int64_t value = 0;
        if (in >> value && value > 0) return value;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

double median_ms(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    TempHome home;
    auto stamp = home.root() / "stamp";
    auto emulator = home.write("bin/emulator", "#!/bin/sh\ndate +%s%N > '" + stamp.string() + "'\n");
    // Makes the script executable.
    fs::permissions(emulator, fs::perms::owner_all);
    auto game = home.write("games/game.gba", "rom");
    {
        // The database handle goes out of scope at the block's end, before any launch.
        auto db = commands::open_db();
        if (!db || !library::insert_game_full(*db, game.string(), engines::types::System::Gba, "Game", std::nullopt,
                                              std::nullopt, std::nullopt))
            return 1;
    }
    // Points the gba engine at the script, so launch_game runs it.
    if (!settings::update_settings([&](Settings& s) { s.engine_paths = {{"gba", emulator.string()}}; })) return 1;

    std::vector<double> bare, launched;
    QuietApp app;
    for (int run = 0; run < RUNS; ++run) {
        // Removed before each measurement, so exec_time waits for this run's stamp and not the
        // last one's.
        fs::remove(stamp);
        std::string path = emulator.string();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        std::int64_t start = now_ns();
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 1;
        bare.push_back(static_cast<double>(exec_time(stamp) - start) / 1e6);
        // Reaps the bare child before the measured launch starts.
        waitpid(pid, nullptr, 0);

        fs::remove(stamp);
        start = now_ns();
        // Launches game 1 through the program.
        if (!commands::launch_game(app, 1)) return 1;
        launched.push_back(static_cast<double>(exec_time(stamp) - start) / 1e6);
        while (!app.sessions().game_ids().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double baseline = median_ms(bare), measured = median_ms(launched);
    std::printf("launch benchmark: median of %d runs, call to the emulator's first act\n", RUNS);
    std::printf("  (a) bare posix_spawn of the same script: %8.2f ms\n", baseline);
    std::printf(
        "  (b) launch_game:                         %8.2f ms   ratio %.2f (target <= 1.5, plus the launch log)\n",
        measured, measured / baseline);
    return 0;
}
