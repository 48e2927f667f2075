// What the benchmarks share: a step that fails stops the benchmark with a message (a figure
// measured on a failed step would mean nothing), and a program timed in a process of its own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/result.h"

inline void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T value(Result<T> result, const char* what) {
    check(result.has_value(), fmt::format("{}: {}", what, result ? "" : result.error()));
    return std::move(*result);
}

struct Measure {
    double millis;
    long peak_bytes;
};

struct ChildRun {
    double millis = 0;
    long peak_kb = 0;
    int status = -1;  // -1: it could not start, or did not exit on its own
};

// Runs a program (looked up in PATH) to its end with its output thrown away: wall time, peak
// resident size and exit status.
inline ChildRun run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return {};
    ChildRun run;
    run.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.peak_kb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The same, for a step that must succeed: the benchmark stops when it does not.
inline Measure run_measured(const std::vector<std::string>& args) {
    ChildRun run = run_child(args);
    check(run.status == 0, args[0] + " succeeded");
    return {run.millis, run.peak_kb * 1024L};
}
