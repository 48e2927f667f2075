#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace process {

namespace {

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The program's environment with the extra entries on top. Built here and handed to the child
// whole: the program's own environment is never changed to start a child.
std::vector<std::string> child_environment(const std::vector<std::string>& extra_env) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    for (const auto& extra : extra_env) {
        auto equals = extra.find('=');
        if (equals == std::string::npos || equals == 0) continue;  // not an entry: nothing to replace
        std::string_view prefix(extra.data(), equals + 1);
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        entries.push_back(extra);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

Exit exit_from_status(int status) {
    Exit exit;
    if (WIFEXITED(status)) {
        exit.exited_normally = true;
        exit.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.code = WTERMSIG(status);
    }
    return exit;
}

}  // namespace

Result<pid_t> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) return fail(system_error_text(ENOENT));

    std::vector<std::string> arg_storage = argv;
    auto args = pointers(arg_storage);
    std::vector<std::string> env_storage =
        options.environment ? *options.environment : child_environment(options.extra_env);
    auto env = pointers(env_storage);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.null_input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.discard_output || options.output) {
        const char* target = options.output ? options.output->c_str() : "/dev/null";
        int flags = options.output ? (O_WRONLY | O_CREAT | O_APPEND) : O_WRONLY;
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target, flags, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (options.stdout_fd) posix_spawn_file_actions_adddup2(&actions, *options.stdout_fd, STDOUT_FILENO);
    if (options.stderr_fd) posix_spawn_file_actions_adddup2(&actions, *options.stderr_fd, STDERR_FILENO);
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
    // The child gets stdin/stdout/stderr only: no window, bus or database descriptor leaks into it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts as if from a fresh shell: every signal at its default action (GLib and
    // the program may ignore some, and ignored signals survive exec) and none blocked (worker
    // threads block some, and the mask survives exec too).
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_process_group) {
        posix_spawnattr_setpgroup(&attributes, 0);  // a group named after the child's own id
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags));

    pid_t pid = 0;
    int error = options.search_path ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data())
                                    : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return fail(system_error_text(error));
    return pid;
}

void reap_in_background(pid_t pid) {
    std::thread([pid] { reap(pid); }).detach();
}

Result<void> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
    pid_t pid = TRY(spawn(argv, options));
    reap_in_background(pid);
    return {};
}

std::string describe(const Exit& exit) {
    if (exit.exited_normally) return fmt::format("exit status: {}", exit.code);
    const char* name = sigabbrev_np(exit.code);
    if (!name) return fmt::format("signal: {}", exit.code);
    return fmt::format("signal: {} (SIG{})", exit.code, name);
}

Result<Exit> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return fail(system_error_text(errno));
    }
    return exit_from_status(status);
}

Result<Exit> wait_for_end(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno != EINTR) return fail(system_error_text(errno));
    }
    Exit exit;
    exit.exited_normally = info.si_code == CLD_EXITED;
    exit.code = info.si_status;
    return exit;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace process

// ---- run_and_capture ----

#include <array>

namespace process {

// Helpers of run_and_capture only, kept apart from those of spawn.
namespace capture {
namespace {

// Owns one descriptor.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A pipe whose two ends are closed in every program started by exec: a process that another
// thread starts meanwhile cannot keep the write end open.
Result<void> open_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    read_end.fd = ends[0];
    write_end.fd = ends[1];
    // Only our end is non-blocking: the child writes to a normal pipe.
    ::fcntl(read_end.fd, F_SETFL, ::fcntl(read_end.fd, F_GETFL) | O_NONBLOCK);
    return {};
}

// Whether the child has exited, without reaping it (wait_for does that).
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Reads what the pipe holds now into `sink`; closes the descriptor at end of file.
void read_available(Descriptor& pipe, std::string& sink) {
    char buffer[65536];
    while (pipe.fd >= 0) {
        ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            pipe.reset();
        } else if (errno != EINTR) {
            if (errno != EAGAIN) pipe.reset();
            return;
        }
    }
}

}  // namespace
}  // namespace capture

Result<Captured> run_and_capture(const std::vector<std::string>& argv,
                                 const std::optional<std::vector<std::string>>& environment) {
    using namespace capture;
    if (argv.empty() || argv[0].empty()) return fail(system_error_text(ENOENT));

    Descriptor out_read, out_write, err_read, err_write;
    TRY_VOID(open_pipe(out_read, out_write));
    TRY_VOID(open_pipe(err_read, err_write));

    SpawnOptions options;
    options.environment = environment;
    options.null_input = true;
    options.stdout_fd = out_write.fd;
    options.stderr_fd = err_write.fd;
    auto started = spawn(argv, options);
    out_write.reset();
    err_write.reset();
    if (!started) return fail(started.error());
    pid_t pid = *started;

    // The process descriptor wakes the poll when the child exits; without one (old kernels) the
    // exit is checked every 50 ms.
    Descriptor exit_signal;
    exit_signal.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    Captured captured;
    bool exited = false;
    while (out_read.fd >= 0 || err_read.fd >= 0) {
        std::array<pollfd, 3> watched{
            {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}, {exit_signal.fd, POLLIN, 0}}};
        int timeout = exited ? 0 : (exit_signal.fd >= 0 ? -1 : 50);
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) break;
        read_available(out_read, captured.out);
        read_available(err_read, captured.err);
        // Everything the child wrote before it exited is in the pipes now and has just been read;
        // anything later comes from a process it left running, which is not waited for.
        if (exited) break;
        exited = has_exited(pid);
    }

    // Closed before the wait: a child still writing gets an error instead of blocking on a full pipe.
    out_read.reset();
    err_read.reset();
    captured.exit = TRY(wait_for(pid));
    return captured;
}

}  // namespace process
