// Scan benchmark: a generated library of 20,000 cartridge files in 40 folders plus 300 disc
// images (sparse files with real headers), scanned by `kestrova-cmd scan_library` as a user
// runs it (start-up and database included) into an empty library and again with nothing
// changed, each compared with the bare walk below: every entry lstat-ed once, and only the
// files whose header bytes identification reads opened, those bytes read.
#include <dirent.h>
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
#include <memory>
#include <string>

#include <fmt/format.h>

#include "commands/scan_commands.h"
#include "game_files.h"
#include "library.h"
#include "settings.h"
#include "temp_home.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Patch;
using fixtures::sparse_file;

constexpr int FOLDERS = 40, CARTRIDGES = 20'000, DISCS = 300;
constexpr int ROUNDS = 5;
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
            case 0:
                sparse_file(dir / fmt::format("ps1-{}.iso", i), 700 * MIB,
                            {playstation, {0x9310, "BOOT = cdrom:\\SLUS_001.23;1"}});
                break;
            case 1:
                sparse_file(dir / fmt::format("ps2-{}.iso", i), 4300 * MIB,
                            {playstation, {0x9310, "BOOT2 = cdrom0:\\SLES_500.01;1"}});
                break;
            case 2:
                sparse_file(dir / fmt::format("psp-{}.iso", i), 900 * MIB, {fixtures::iso_descriptor("PSP GAME")});
                break;
            case 3:
                sparse_file(dir / fmt::format("xbox-{}.iso", i), 7000 * MIB, {{0x10000, "MICROSOFT*XBOX*MEDIA"}});
                break;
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
                fixtures::write_file(
                    dir / fmt::format("saturn-{}.cue", i),
                    fmt::format("FILE \"saturn-{}.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", i));
                break;
            }
            default:
                fixtures::zip_file(dir / fmt::format("vita-{}.vpk", i),
                                   {{"eboot.bin", std::string(64 * 1024, 'e')},
                                    {"sce_sys/param.sfo",
                                     fixtures::sfo({{"STITLE", "Vita"}, {"TITLE_ID", "PCSE00001"}})}});
        }
    }
    return folders;
}

// The reads identification makes for these files, done by hand: the header ranges by
// extension, 4 MiB of the PlayStation images, the cue sheet and its track's magic, the
// package's directory and entry. Every other file (cartridges, CHD images) is never opened.
bool needs_reading(std::string_view ext) {
    return ext == ".iso" || ext == ".rvz" || ext == ".wbfs" || ext == ".cue" || ext == ".vpk";
}

std::uint64_t read_headers(const fs::path& path, std::string_view ext, std::uint64_t size) {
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

// The floor of a scan: every entry listed and lstat-ed once, the files whose headers
// identification reads opened and those bytes read, nothing else.
void bare_walk(const fs::path& folder, std::uint64_t& files) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<fs::path> subfolders;
    while (dirent* d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(folder / name);
        } else if (S_ISREG(st.st_mode)) {
            ++files;
            auto dot = name.rfind('.');
            std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
            if (needs_reading(ext)) read_headers(folder / name, ext, static_cast<std::uint64_t>(st.st_size));
        }
    }
    ::closedir(dir);
    for (const auto& sub : subfolders) bare_walk(sub, files);
}

double millis_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

struct Run {
    double millis;
    double cpu_millis;  // user and system
    long peak_bytes;
};

double cpu_millis(const rusage& usage) {
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Run baseline_walk(const std::vector<fs::path>& folders, std::uint64_t& files) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto started = std::chrono::steady_clock::now();
    files = 0;
    for (const auto& folder : folders) bare_walk(folder, files);
    double ms = millis_since(started);
    getrusage(RUSAGE_SELF, &after);
    return {ms, cpu_millis(after) - cpu_millis(before), 0};
}

// `kestrova-cmd scan_library` as a user runs it, answer written to `out`.
Run run_scan(const fs::path& out) {
    const char* argv[] = {KESTROVA_CMD, "scan_library", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    auto started = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "cannot start kestrova-cmd\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    double ms = millis_since(started);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "scan_library failed\n");
        std::exit(1);
    }
    return {ms, cpu_millis(usage), usage.ru_maxrss * 1024L};
}

// The answer: the last line, after the progress events.
std::string last_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

}  // namespace

int main() {
    TempHome home;
    std::printf("scan benchmark: %d cartridge files in %d folders, %d disc images\n", CARTRIDGES, FOLDERS, DISCS);
    auto folders = generate(home.root() / "library");
    std::vector<std::string> texts;
    for (const auto& f : folders) texts.push_back(f.string());
    if (!settings::update_settings([&](Settings& s) { s.folders = texts; })) return 1;
    if (std::getenv("KESTROVA_BENCH_KEEP")) std::printf("  data in %s\n", home.root().c_str());
    auto library_db = home.data_dir() / "library.db";
    auto out = home.root() / "answer.json";

    std::uint64_t files = 0;
    baseline_walk(folders, files);  // warm the page cache so every run reads from memory
    // A child's peak memory is reported at least as high as this program's own peak when it
    // started the child: shown below, so that the figure can be read for what it is.
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    // The best of a few rounds, each measuring the three in turn, so that all meet the same load
    // (the machine is shared). Each first scan starts from an empty library.
    Run baseline{1e300, 1e300, 0}, first{1e300, 1e300, 0}, second{1e300, 1e300, 0};
    auto keep_best = [](Run& best, const Run& run) {
        best.millis = std::min(best.millis, run.millis);
        best.cpu_millis = std::min(best.cpu_millis, run.cpu_millis);
        best.peak_bytes = std::max(best.peak_bytes, run.peak_bytes);
    };
    std::string first_answer, second_answer;
    for (int round = 0; round < ROUNDS; ++round) {
        keep_best(baseline, baseline_walk(folders, files));
        // An empty library as the program leaves it at its first start, before any scan.
        fs::remove(library_db);
        if (!commands::open_db()) return 1;
        keep_best(first, run_scan(out));
        first_answer = last_line(out);
        keep_best(second, run_scan(out));
        second_answer = last_line(out);
    }

    // In process, for the record: the same two scans without the program's start-up.
    QuietApp app;
    fs::remove(library_db);
    if (!commands::open_db()) return 1;
    auto started = std::chrono::steady_clock::now();
    bool scanned = commands::scan_library(app).has_value();
    double first_in_process = millis_since(started);
    started = std::chrono::steady_clock::now();
    scanned = scanned && commands::scan_library(app).has_value();
    double second_in_process = millis_since(started);
    if (!scanned) return 1;

    std::printf("  first scan:  %s\n  second scan: %s\n", first_answer.c_str(), second_answer.c_str());
    std::printf("  files walked: %llu (best of %d rounds; CPU time, user and system, in brackets)\n",
                static_cast<unsigned long long>(files), ROUNDS);
    std::printf("  (a) bare walk, lstat + header reads:             %8.1f ms [%6.1f ms]\n", baseline.millis,
                baseline.cpu_millis);
    std::printf(
        "  (b) kestrova-cmd scan_library, empty library:    %8.1f ms [%6.1f ms]   ratio %.2f [%.2f] (target <= 2)\n",
        first.millis, first.cpu_millis, first.millis / baseline.millis, first.cpu_millis / baseline.cpu_millis);
    std::printf(
        "  (c) kestrova-cmd scan_library, nothing changed:  %8.1f ms [%6.1f ms]   ratio %.2f [%.2f] (target <= 1.5)\n",
        second.millis, second.cpu_millis, second.millis / baseline.millis, second.cpu_millis / baseline.cpu_millis);
    std::printf("  in process, without start-up: empty library %.1f ms, nothing changed %.1f ms\n", first_in_process,
                second_in_process);
    std::printf("  peak memory of kestrova-cmd: %.1f MB (target < 100 MB; this benchmark's own peak: %.1f MB)\n",
                std::max(first.peak_bytes, second.peak_bytes) / 1e6, own.ru_maxrss * 1024.0 / 1e6);
    if (std::getenv("KESTROVA_BENCH_KEEP")) {
        std::fflush(stdout);
        std::quick_exit(0);  // TempHome would remove it
    }
    return 0;
}
