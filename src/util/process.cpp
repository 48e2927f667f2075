#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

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
    std::vector<std::string> env_storage = child_environment(options.extra_env);
    auto env = pointers(env_storage);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int error = options.search_path
                    ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data())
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
