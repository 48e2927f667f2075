#include "run_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "util/text.h"

namespace runs::processes {

namespace fs = std::filesystem;

namespace {

// Where the kernel puts a path it can no longer name: the executable was removed while it runs.
std::string without_deleted_mark(std::string path) {
    constexpr std::string_view DELETED = " (deleted)";
    if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
    return path;
}

std::optional<fs::path> link_of(const std::string& path) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return fs::path(without_deleted_mark(target.string()));
}

// What /proc/<pid>/stat says, read in one call (the kernel writes it whole, well under a page);
// empty when the process has gone or cannot be read. A look at a group reads it for every process.
std::string stat_text(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(4096, '\0');
    ssize_t got;
    while ((got = ::read(fd, text.data(), text.size())) < 0 && errno == EINTR) {
    }
    ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

}  // namespace

std::optional<ProcessState> state_of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // Kept whole while the fields below view it.
    const std::string stat = stat_text(pid);
    if (stat.empty()) return std::nullopt;
    // "pid (command) state ppid pgrp ...": the command may hold anything, parentheses and spaces
    // included, so the fields are read after its last closing parenthesis.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // Fields 3 (state), 4 (parent), 5 (group) and 22 (start time) are the 1st, 2nd, 3rd and 20th
    // after the command.
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto parent = text::parse_whole<pid_t>(fields[1]);
    auto group = text::parse_whole<pid_t>(fields[2]);
    auto started = text::parse_whole<std::uint64_t>(fields[19]);
    if (!parent || !group || !started) return std::nullopt;
    return ProcessState{pid, fields[0][0], *parent, *group, *started, stat.substr(open + 1, close - open - 1)};
}

std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc))
        if (auto pid = text::parse_whole<pid_t>(entry->d_name); pid && *pid > 0) pids.push_back(*pid);
    ::closedir(proc);
    return pids;
}

const std::vector<ProcessState>& Processes::all() {
    if (!read_) {
        for (pid_t pid : all_pids())
            if (auto state = state_of(pid)) all_.push_back(std::move(*state));
        read_ = true;
    }
    return all_;
}

std::vector<ProcessState> Processes::members(const Process& emulator) {
    std::vector<ProcessState> found;
    for (const auto& each : all())
        if (each.group == emulator.pid && each.pid != emulator.pid && each.lives() && each.started >= emulator.started)
            found.push_back(each);
    return found;
}

std::optional<fs::path> executable_of(pid_t pid) { return link_of(fmt::format("/proc/{}/exe", pid)); }
std::optional<fs::path> working_folder_of(pid_t pid) { return link_of(fmt::format("/proc/{}/cwd", pid)); }

// Called through syscall(): the C library's own declarations of these lack C linkage.
bool signal_checked(const ProcessState& expected, pid_t group, int signal) {
    int handle = static_cast<int>(::syscall(SYS_pidfd_open, expected.pid, 0));
    if (handle < 0) return false;
    auto now = state_of(expected.pid);
    bool sent = now && now->started == expected.started && now->group == group &&
                ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
    ::close(handle);
    return sent;
}

}  // namespace runs::processes
