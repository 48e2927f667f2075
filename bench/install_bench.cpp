// Emulator installation benchmark: a 50 MB release archive served by a local release server,
// installed by the program (release query, download through a redirect, extraction) in a process
// of its own, beside `curl` and `unzip` doing the same download and extraction in the same run.
// Prints both times, their ratio and the installing process's peak memory against the archive size.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "local_server.h"
#include "temp_home.h"
#include "util/json.h"
#include "zip_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int RUNS = 3;

// About 50 MB of entries of the kinds a release holds: a large program, libraries and data that
// compress in part, and small resource files.
std::string release_archive() {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto noise = [&](std::size_t size, int compressible_percent) {
        std::string out(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            out[i] = static_cast<int>(state >> 57) < compressible_percent * 128 / 100 ? 'a' : static_cast<char>(state >> 33);
        }
        return out;
    };
    std::vector<fixtures::ZipEntry> entries;
    entries.push_back({"DuckStation/duckstation-qt", noise(20'000'000, 30), fixtures::ZipMethod::Deflate, 0100755});
    for (int i = 0; i < 20; ++i)
        entries.push_back({fmt::format("DuckStation/lib/lib{}.so", i), noise(1'400'000, 20), fixtures::ZipMethod::Deflate, 0100644});
    for (int i = 0; i < 400; ++i)
        entries.push_back({fmt::format("DuckStation/resources/r{}.dat", i), noise(20'000, 10), fixtures::ZipMethod::Deflate, 0100644});
    return fixtures::zip_bytes(entries);
}

struct Run {
    double millis = 0;
    long peak_kb = 0;
    int status = -1;
};

// Runs a program to its end: wall time, its peak resident memory and its exit status.
Run run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run result;
    result.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.peak_kb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

int main() {
    TempHome home;
    const std::string archive = release_archive();
    LocalServer local;
    local.server.Get("/repos/stenzek/duckstation/releases/latest", [&](const httplib::Request&, httplib::Response& res) {
        Json asset = {{"name", "duckstation-linux-x64.zip"}, {"browser_download_url", local.url() + "/download/release.zip"}};
        res.set_content(Json{{"tag_name", "v1"}, {"assets", {asset}}}.dump(), "application/json");
    });
    local.server.Get("/download/release.zip", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/files/release.zip", 302);
    });
    local.server.Get("/files/release.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(archive.size(), "application/zip", [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(archive.data() + offset, std::min<std::size_t>(length, 1 << 20));
        });
    });
    local.start();

    const fs::path engines = home.data_dir() / "engines";
    const fs::path baseline_dir = home.root() / "baseline";
    std::vector<double> ours, baseline;
    long peak_kb = 0;
    for (int i = 0; i < RUNS; ++i) {
        fs::remove_all(engines);
        fs::remove(home.data_dir() / "settings.json");
        Run installed = run({KESTROVA_CMD, "--endpoint", "github=" + local.url(), "install_engine", R"({"system":"ps1"})"});
        if (installed.status != 0) {
            std::fprintf(stderr, "install_engine failed (status %d)\n", installed.status);
            return 1;
        }
        ours.push_back(installed.millis);
        peak_kb = std::max(peak_kb, installed.peak_kb);

        fs::remove_all(baseline_dir);
        fs::create_directories(baseline_dir);
        const std::string file = (baseline_dir / "release.zip").string();
        Run downloaded = run({"curl", "-s", "-f", "-L", "-A", "Kestrova", "-o", file, local.url() + "/download/release.zip"});
        Run unzipped = run({"unzip", "-q", "-o", file, "-d", (baseline_dir / "out").string()});
        if (downloaded.status != 0 || unzipped.status != 0) {
            std::fprintf(stderr, "curl or unzip failed\n");
            return 1;
        }
        baseline.push_back(downloaded.millis + unzipped.millis);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(baseline.begin(), baseline.end());
    double ours_ms = ours[RUNS / 2], baseline_ms = baseline[RUNS / 2];
    double archive_mb = static_cast<double>(archive.size()) / 1e6;
    double peak_mb = static_cast<double>(peak_kb) * 1024 / 1e6;

    std::printf("install benchmark: %.1f MB release archive from a local server (median of %d)\n", archive_mb, RUNS);
    std::printf("  (a) baseline curl + unzip:              %8.1f ms\n", baseline_ms);
    std::printf("  (b) install_engine (query, download, extract): %8.1f ms   ratio %.2f (target <= 1.3)\n", ours_ms,
                ours_ms / baseline_ms);
    std::printf("  peak memory of the install: %.1f MB, %.2f x the archive (target < 2)\n", peak_mb, peak_mb / archive_mb);
    return 0;
}
