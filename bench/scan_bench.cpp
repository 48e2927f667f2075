// Scan benchmark: a generated library of 20,000 cartridge files in 40 folders plus 300 disc
// images (sparse files with real headers), scanned into an empty database and again with
// nothing changed, each compared with a plain walk that stats every file and reads the same
// header bytes identification needs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "commands/scan_commands.h"
#include "game_files.h"
#include "settings.h"
#include "temp_home.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Patch;
using fixtures::sparse_file;

constexpr int FOLDERS = 40, CARTRIDGES = 20'000, DISCS = 300;
constexpr std::uint64_t MIB = 1024 * 1024;

class QuietApp final : public App {
public:
    void emit(const std::string&, const Json&) override {}
    Result<std::optional<std::string>> pick_path(DialogKind) override { return std::nullopt; }
};

std::vector<fs::path> generate(const fs::path& root) {
    std::vector<fs::path> folders;
    for (int f = 0; f < FOLDERS; ++f) folders.push_back(root / fmt::format("collection-{:02}", f));
    const char* extensions[] = {"gba", "nds", "sfc", "nes", "md", "gb", "gbc", "n64", "pce", "sms", "gg", "a26"};
    std::string rom(4096, 'r');
    for (int i = 0; i < CARTRIDGES; ++i) {
        const fs::path& folder = folders[static_cast<std::size_t>(i % FOLDERS)];
        fs::path sub = folder / fmt::format("set-{}", (i / FOLDERS) % 5);
        fixtures::write_file(sub / fmt::format("Game {} (USA).{}", i, extensions[i % std::size(extensions)]), rom);
    }
    const Patch playstation = fixtures::iso_descriptor("PLAYSTATION");
    for (int i = 0; i < DISCS; ++i) {
        fs::path dir = folders[static_cast<std::size_t>(i % FOLDERS)] / "discs";
        std::string id = fmt::format("G{:03}01", i);
        switch (i % 10) {
            case 0: sparse_file(dir / fmt::format("ps1-{}.iso", i), 700 * MIB, {playstation, {0x9310, "BOOT = cdrom:\\SLUS_001.23;1"}}); break;
            case 1: sparse_file(dir / fmt::format("ps2-{}.iso", i), 4300 * MIB, {playstation, {0x9310, "BOOT2 = cdrom0:\\SLES_500.01;1"}}); break;
            case 2: sparse_file(dir / fmt::format("psp-{}.iso", i), 900 * MIB, {fixtures::iso_descriptor("PSP GAME")}); break;
            case 3: sparse_file(dir / fmt::format("xbox-{}.iso", i), 7000 * MIB, {{0x10000, "MICROSOFT*XBOX*MEDIA"}}); break;
            case 4: sparse_file(dir / fmt::format("gc-{}.iso", i), 1400 * MIB, {fixtures::gamecube_header(id)}); break;
            case 5: sparse_file(dir / fmt::format("wii-{}.wbfs", i), 4000 * MIB, {{512, id}}); break;
            case 6: {
                std::string header(96, '\0');
                header[75] = 2;
                header.replace(88, 6, id);
                sparse_file(dir / fmt::format("wii-{}.rvz", i), 2000 * MIB, {{0, header}});
                break;
            }
            case 7: sparse_file(dir / fmt::format("disc-{}.chd", i), 600 * MIB); break;
            case 8: {
                sparse_file(dir / fmt::format("saturn-{}.bin", i), 500 * MIB, {{0, "SEGA SEGASATURN "}});
                fixtures::write_file(dir / fmt::format("saturn-{}.cue", i),
                                     fmt::format("FILE \"saturn-{}.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", i));
                break;
            }
            default:
                fixtures::zip_file(dir / fmt::format("vita-{}.vpk", i),
                                   {{"eboot.bin", std::string(64 * 1024, 'e')},
                                    {"sce_sys/param.sfo", fixtures::sfo({{"STITLE", "Vita"}, {"TITLE_ID", "PCSE00001"}})}});
        }
    }
    return folders;
}

// The reads identification makes, done by hand: header ranges by extension, 4 MiB of the
// PlayStation images, the cue sheet and its track's magic, the package's directory and entry.
std::uint64_t read_headers(const fs::path& path, std::uint64_t size) {
    std::string ext = path.extension().string();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static std::unique_ptr<char[]> buffer(new char[4 * MIB]);
    std::uint64_t total = 0;
    auto read = [&](std::uint64_t offset, std::size_t length) {
        ssize_t n = ::pread(fd, buffer.get(), length, static_cast<off_t>(offset));
        total += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        return std::string_view(buffer.get(), n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    if (ext == ".iso") {
        read(0, 32);
        read(0x10000, 20);
        if (read(0x8000, 48).substr(8, 11) == "PLAYSTATION") read(0, 4 * MIB);
    } else if (ext == ".rvz") {
        read(0, 96);
    } else if (ext == ".wbfs") {
        read(512, 6);
    } else if (ext == ".cue") {
        std::string track = fs::path(path).replace_extension(".bin");
        read(0, std::min<std::uint64_t>(size, 4 * MIB));
        int data = ::open(track.c_str(), O_RDONLY | O_CLOEXEC);
        if (data >= 0) {
            char magic[16];
            total += static_cast<std::uint64_t>(std::max<ssize_t>(0, ::pread(data, magic, 15, 0)));
            ::close(data);
        }
    } else if (ext == ".vpk") {
        read(size > 65536 ? size - 65536 : 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 65536)));
        read(0, 4096);
    }
    ::close(fd);
    return total;
}

double baseline_walk(const std::vector<fs::path>& folders, std::uint64_t& files) {
    auto started = std::chrono::steady_clock::now();
    files = 0;
    for (const auto& folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            ++files;
            read_headers(entry.path(), static_cast<std::uint64_t>(st.st_size));
        }
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

double timed_scan(App& app, const char* label) {
    auto started = std::chrono::steady_clock::now();
    auto result = commands::scan_library(app);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", label, result.error().c_str());
        std::exit(1);
    }
    Json counts;
    to_json(counts, *result);
    std::printf("  %-34s %s\n", label, jsonutil::compact(counts).c_str());
    return ms;
}

}  // namespace

int main() {
    TempHome home;
    std::printf("scan benchmark: %d cartridge files in %d folders, %d disc images\n", CARTRIDGES, FOLDERS, DISCS);
    auto folders = generate(home.root() / "library");
    std::vector<std::string> texts;
    for (const auto& f : folders) texts.push_back(f.string());
    if (!settings::update_settings([&](Settings& s) { s.folders = texts; })) return 1;

    QuietApp app;
    std::uint64_t files = 0;
    baseline_walk(folders, files);  // warm the page cache so every run reads from memory
    double baseline = baseline_walk(folders, files);
    double first = timed_scan(app, "first scan:");
    double second = timed_scan(app, "second scan:");
    baseline = std::min(baseline, baseline_walk(folders, files));  // the faster of two, to be strict

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::printf("  files walked: %llu\n", static_cast<unsigned long long>(files));
    std::printf("  (a) baseline walk, stat + header reads: %8.1f ms\n", baseline);
    std::printf("  (b) first scan, empty database:         %8.1f ms   ratio %.2f (target <= 3)\n", first, first / baseline);
    std::printf("  (c) second scan, nothing changed:       %8.1f ms   ratio %.2f (target <= 2)\n", second, second / baseline);
    std::printf("  peak memory: %.1f MB (target < 100 MB)\n", peak_mb);
    return 0;
}
