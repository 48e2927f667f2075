// Backup benchmark: 2,000 save files totalling 200 MiB in a GameCube/Wii user folder, backed up
// by the create_backup command, beside `zip -6 -r` of the same files in the same run. Also
// reports the peak memory, which must stay below the largest save plus 64 MiB: saves are
// streamed into the archive, never read whole.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/backup_commands.h"
#include "temp_home.h"

namespace {

namespace fs = std::filesystem;

constexpr int FILES = 2'000;
constexpr std::uint64_t TOTAL_BYTES = 200ull << 20;
constexpr double MIB = 1024.0 * 1024.0;

// Writes save-like content: half of it records with counters and padding (which compress
// well), half of it noise (which does not). Written in chunks, so that the peak memory measured
// afterwards is the backup's own.
void write_save(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    unsigned state = seed * 2654435761u + 1;
    for (std::uint64_t i = 0; i < size; ++i) {
        if ((i / 4096) % 2 == 0) {
            chunk.push_back(static_cast<char>(i % 64 < 8 ? (i / 64 + seed) & 0xff : 0));
        } else {
            state = state * 1103515245u + 12345u;
            chunk.push_back(static_cast<char>(state >> 16));
        }
        if (chunk.size() == (1 << 20) || i + 1 == size) {
            out << chunk;
            chunk.clear();
        }
    }
}

// One 40 MiB file (a memory-card or SD image), which shows that memory does not grow with the
// size of a save, and 1,999 others from about 17 KiB to about 700 KiB, a few large ones among
// many small ones; TOTAL_BYTES in all.
std::vector<std::uint64_t> save_sizes() {
    constexpr std::uint64_t LARGEST = 40ull << 20;
    std::vector<std::uint64_t> weights;
    std::uint64_t total_weight = 0;
    for (int i = 1; i < FILES; ++i) {
        std::uint64_t weight = i % 50 == 0 ? 40 : static_cast<std::uint64_t>(i % 7 + 1);
        weights.push_back(weight);
        total_weight += weight;
    }
    std::vector<std::uint64_t> sizes = {LARGEST};
    std::uint64_t given = LARGEST;
    for (auto weight : weights) {
        sizes.push_back((TOTAL_BYTES - LARGEST) * weight / total_weight);
        given += sizes.back();
    }
    sizes.back() += TOTAL_BYTES - given;
    return sizes;
}

std::uint64_t generate(const fs::path& user_dir) {
    const char* folders[] = {"GC/USA/Card A", "GC/EUR/Card B", "Wii/title/00010000", "Wii/shared2", "StateSaves"};
    auto sizes = save_sizes();
    std::uint64_t largest = 0;
    for (int i = 0; i < FILES; ++i) {
        fs::path folder = user_dir / folders[i % 5] / fmt::format("set-{:02}", i / 100);
        fs::create_directories(folder);
        write_save(folder / fmt::format("save-{:04}.gci", i), sizes[static_cast<std::size_t>(i)],
                   static_cast<unsigned>(i));
        largest = std::max(largest, sizes[static_cast<std::size_t>(i)]);
    }
    return largest;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timed_zip(const fs::path& user_dir, const fs::path& out) {
    fs::remove(out);
    std::string command =
        fmt::format("cd '{}' && zip -6 -r -q '{}' GC Wii StateSaves", user_dir.string(), out.string());
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "zip failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

double timed_backup(std::uint64_t& written) {
    auto start = std::chrono::steady_clock::now();
    auto result = commands::create_backup();
    double secs = seconds_since(start);
    if (!result) {
        std::fprintf(stderr, "backup failed: %s\n", result.error().c_str());
        std::exit(1);
    }
    written = *result;
    return secs;
}

}  // namespace

int main() {
    TempHome home;
    fs::path user_dir = home.root() / "data" / "dolphin-emu";
    std::printf("backup benchmark: %d save files, %.0f MiB in all\n", FILES, static_cast<double>(TOTAL_BYTES) / MIB);
    std::uint64_t largest = generate(user_dir);
    fs::path zip_out = home.root() / "baseline.zip";

    timed_zip(user_dir, zip_out);  // warms the page cache so both read from memory
    double baseline = timed_zip(user_dir, zip_out);
    std::uint64_t written = 0;
    double backup = timed_backup(written);
    baseline = std::min(baseline, timed_zip(user_dir, zip_out));  // the faster of two, to be strict

    std::uint64_t archive_bytes = 0;
    for (const auto& entry : fs::directory_iterator(home.data_dir() / "backups")) archive_bytes = entry.file_size();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    double limit_mib = static_cast<double>(largest) / MIB + 64.0;
    std::printf("  files written: %llu, archive %.1f MiB (zip: %.1f MiB)\n", static_cast<unsigned long long>(written),
                static_cast<double>(archive_bytes) / MIB, static_cast<double>(fs::file_size(zip_out)) / MIB);
    std::printf("  (a) zip -6 -r of the same files: %7.2f s\n", baseline);
    std::printf("  (b) create_backup:               %7.2f s   ratio %.2f (target <= 1.3)\n", backup, backup / baseline);
    std::printf("  peak memory: %.1f MiB (target < largest file %.1f MiB + 64 MiB = %.1f MiB)\n", peak_mib,
                static_cast<double>(largest) / MIB, limit_mib);
    return 0;
}
