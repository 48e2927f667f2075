// Emulator installation benchmark: a 50 MB release archive served by a local release server,
// installed by the program (release query, download through a redirect, extraction, settings
// saved), beside `curl` and `unzip` doing the same download and extraction in the same run.
// Prints the times, their ratios, and the peak memory of an install run by kestrova-cmd in a
// process of its own against the archive size.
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
#include "local_server.h"
#include "temp_home.h"
#include "test_app.h"
#include "util/json.h"
#include "zip_builder.h"

// The process environment, passed to the spawned programs.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each figure is the median of these runs: with five values, the third smallest.
constexpr int RUNS = 5;

// About 50 MB of entries of the kinds a release holds: a large program, libraries and data that
// compress in part, and small resource files.
std::string release_archive() {
    // A fixed seed, so each run of the benchmark builds the same archive bytes.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    // Each byte compares the top 7 bits of the state (0 to 127) with compressible_percent scaled
    // to 128: for 30 that is 3840 / 100 = 38, so about 38 in 128 bytes (about 30%) are 'a' and the
    // rest come from the state's middle bits.
    auto noise = [&](std::size_t size, int compressible_percent) {
        std::string out(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            out[i] =
                static_cast<int>(state >> 57) < compressible_percent * 128 / 100 ? 'a' : static_cast<char>(state >> 33);
        }
        return out;
    };
    std::vector<fixtures::ZipEntry> entries;
    // The program entry, 20 MB with 30% compressible bytes, stored with a regular-file mode that
    // marks it executable.
    entries.push_back({"DuckStation/duckstation-qt", noise(20'000'000, 30), fixtures::ZipMethod::Deflate, 0100755});
    // Twenty libraries of 1.4 MB make 28 MB; with the program and the 400 resources of 20 KB (8
    // MB) that is 56 MB before compression.
    for (int i = 0; i < 20; ++i)
        entries.push_back(
            {fmt::format("DuckStation/lib/lib{}.so", i), noise(1'400'000, 20), fixtures::ZipMethod::Deflate, 0100644});
    for (int i = 0; i < 400; ++i)
        entries.push_back({fmt::format("DuckStation/resources/r{}.dat", i), noise(20'000, 10),
                           fixtures::ZipMethod::Deflate, 0100644});
    // The whole archive is built in memory; the server below answers from this string.
    return fixtures::zip_bytes(entries);
}

// A child's peak memory counts the memory of the process that started it (the kernel keeps the
// high-water mark across exec), so programs are started by a small process forked before the
// benchmark holds its archive in memory. Commands travel over pipes as NUL-separated arguments.
class Launcher {
public:
    // Forks the launcher process, which answers requests until its request pipe closes; a failed
    // pipe call ends the benchmark.
    Launcher() {
        int requests[2], answers[2];
        if (pipe(requests) != 0 || pipe(answers) != 0) std::exit(1);
        pid_ = fork();
        // In the child: keep the read end of the requests and the write end of the answers. It
        // leaves by _exit, so atexit handlers and stdio buffers copied from the parent are not run
        // or flushed twice.
        if (pid_ == 0) {
            close(requests[1]);
            close(answers[0]);
            serve(requests[0], answers[1]);
            _exit(0);
        }
        // In the parent: keep the other two ends.
        close(requests[0]);
        close(answers[1]);
        to_launcher_ = requests[1];
        from_launcher_ = answers[0];
    }
    // Closing the request pipe makes the launcher's next read meet end of file, so serve returns
    // and the child exits; waiting before closing would block for good.
    ~Launcher() {
        close(to_launcher_);
        waitpid(pid_, nullptr, 0);
    }

    // Sends an 8-byte length and the arguments, then reads back the raw ChildRun struct; both
    // sides are the same forked program, so the struct layout matches. Any pipe failure gives a
    // default ChildRun, whose status is -1.
    ChildRun operator()(const std::vector<std::string>& argv) const {
        std::string message;
        // Each argument ends with a NUL: {"unzip", "-q"} becomes "unzip\0-q\0", a length of 9.
        for (const auto& a : argv) message += a + '\0';
        std::uint64_t size = message.size();
        ChildRun result;
        if (!write_all(to_launcher_, &size, sizeof size) || !write_all(to_launcher_, message.data(), message.size()) ||
            !read_all(from_launcher_, &result, sizeof result))
            return {};
        return result;
    }

private:
    // Loops because a pipe write may take only part of the data; a result of 0 or less is a
    // failure.
    static bool write_all(int fd, const void* data, std::size_t size) {
        auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = write(fd, bytes, size);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Loops over partial reads; 0 (end of file) or an error returns false.
    static bool read_all(int fd, void* data, std::size_t size) {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            ssize_t n = read(fd, bytes, size);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Handles one request at a time, until the request pipe closes or an answer cannot be written.
    static void serve(int in, int out) {
        std::uint64_t size = 0;
        while (read_all(in, &size, sizeof size)) {
            std::string message(size, '\0');
            if (!read_all(in, message.data(), size)) return;
            std::vector<std::string> argv;
            // Every argument ends with a NUL, so find always succeeds. Tracing "unzip\0-q\0": end
            // 5 gives "unzip" and start 6; end 8 gives "-q" and start 9, the size, which ends the
            // loop.
            for (std::size_t start = 0; start < message.size();) {
                auto end = message.find('\0', start);
                argv.push_back(message.substr(start, end - start));
                start = end + 1;
            }
            // The program is spawned from this small process, so the peak it reports is not raised
            // by the benchmark's archive.
            ChildRun result = run_child(argv);
            if (!write_all(out, &result, sizeof result)) return;
        }
    }

    // The launcher's process id, reaped by the destructor.
    pid_t pid_ = -1;
    // The parent's ends of the request and answer pipes.
    int to_launcher_ = -1, from_launcher_ = -1;
};

}  // namespace

int main() {
    TempHome home;
    const Launcher run;  // before anything large is in memory
    // The archive is declared before the server, so it is destroyed after the server that streams
    // it.
    const std::string archive = release_archive();
    LocalServer local;
    // The release query answers with an asset whose download URL points back at this server's
    // redirecting route.
    local.server.Get("/repos/stenzek/duckstation/releases/latest",
                     [&](const httplib::Request&, httplib::Response& res) {
                         Json asset = {{"name", "duckstation-linux-x64.zip"},
                                       {"browser_download_url", local.url() + "/download/release.zip"}};
                         res.set_content(Json{{"tag_name", "v1"}, {"assets", {asset}}}.dump(), "application/json");
                     });
    // A 302 to the file itself, so both installers must follow a redirect.
    local.server.Get("/download/release.zip", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/files/release.zip", 302);
    });
    local.server.Get("/files/release.zip", [&](const httplib::Request&, httplib::Response& res) {
        // Streams the archive in pieces of at most 1 MiB from the requested offset, not in a
        // single write.
        res.set_content_provider(archive.size(), "application/zip",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(archive.data() + offset, std::min<std::size_t>(length, 1 << 20));
                                 });
    });
    local.start();

    const fs::path engines = home.data_dir() / "engines";
    const fs::path baseline_dir = home.root() / "baseline";
    // Removes the installed engines and the settings file, so each install starts from nothing.
    auto fresh = [&] {
        fs::remove_all(engines);
        fs::remove(home.data_dir() / "settings.json");
    };
    TestApp app;
    // Points the in-process app's github endpoint at the local server.
    app.endpoints().set("github", local.url());
    std::vector<double> in_program, in_process_of_its_own, baseline;
    // The largest peak over all kestrova-cmd runs.
    long peak_kb = 0;
    for (int i = 0; i < RUNS; ++i) {
        fresh();
        auto start = std::chrono::steady_clock::now();
        // Timed around the whole call: release query, download, extraction and saving of settings.
        auto answer = app.call("install_engine", {{"system", "ps1"}});
        in_program.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!answer) {
            std::fprintf(stderr, "install_engine failed: %s\n", answer.error().c_str());
            return 1;
        }

        fresh();
        // The same install in a process of its own, started through the launcher so that its peak
        // memory is its own.
        ChildRun installed =
            run({KESTROVA_CMD, "--endpoint", "github=" + local.url(), "install_engine", R"({"system":"ps1"})"});
        if (installed.status != 0) {
            std::fprintf(stderr, "kestrova-cmd install_engine failed (status %d)\n", installed.status);
            return 1;
        }
        in_process_of_its_own.push_back(installed.millis);
        peak_kb = std::max(peak_kb, installed.peak_kb);

        // A fresh directory each run, so unzip writes every file anew.
        fs::remove_all(baseline_dir);
        fs::create_directories(baseline_dir);
        const std::string file = (baseline_dir / "release.zip").string();
        // -L follows the redirect, -f fails on an HTTP error status, -s is silent.
        ChildRun downloaded =
            run({"curl", "-s", "-f", "-L", "-A", "Kestrova", "-o", file, local.url() + "/download/release.zip"});
        ChildRun unzipped = run({"unzip", "-q", "-o", file, "-d", (baseline_dir / "out").string()});
        if (downloaded.status != 0 || unzipped.status != 0) {
            std::fprintf(stderr, "curl or unzip failed\n");
            return 1;
        }
        // The baseline adds both children's times, each of which includes a process start.
        baseline.push_back(downloaded.millis + unzipped.millis);
    }
    // Sorts a copy; with an even count it would take the upper of the two middle values.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    double baseline_ms = median(baseline), ours_ms = median(in_program), cmd_ms = median(in_process_of_its_own);
    // Decimal megabytes, matching the archive size printed above.
    double archive_mb = static_cast<double>(archive.size()) / 1e6;
    // ru_maxrss is in kilobytes, so it is turned into bytes and then into decimal megabytes.
    double peak_mb = static_cast<double>(peak_kb) * 1024 / 1e6;

    std::printf("install benchmark: %.1f MB release archive from a local server (median of %d)\n", archive_mb, RUNS);
    std::printf("  (a) baseline curl + unzip:                           %8.1f ms\n", baseline_ms);
    std::printf("  (b) install_engine (query, download, extract, save): %8.1f ms   ratio %.2f (target <= 1.3)\n",
                ours_ms, ours_ms / baseline_ms);
    std::printf("  (c) the same through kestrova-cmd, process start:    %8.1f ms   ratio %.2f\n", cmd_ms,
                cmd_ms / baseline_ms);
    std::printf("  peak memory of the kestrova-cmd install: %.1f MB, %.2f x the archive (target < 2)\n", peak_mb,
                peak_mb / archive_mb);
    return 0;
}
