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

// Runs a program (looked up in PATH) with its output thrown away; answers the wall time and its
// peak resident size.
inline Measure run_measured(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    check(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, "start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    check(::wait4(pid, &status, 0, &usage) == pid, "wait for " + args[0]);
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, args[0] + " succeeded");
    return {elapsed, usage.ru_maxrss * 1024L};
}
