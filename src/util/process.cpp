#include "util/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace process {

namespace {

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

Result<pid_t> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) return fail(system_error_text(ENOENT));

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_storage;
    for (char** e = environ; e && *e; ++e) env_storage.emplace_back(*e);
    for (const auto& extra : options.extra_env) {
        auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env_storage, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env_storage.push_back(extra);
    }
    std::vector<char*> env;
    for (auto& e : env_storage) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.discard_output || options.output) {
        const char* target = options.output ? options.output->c_str() : "/dev/null";
        int flags = options.output ? (O_WRONLY | O_CREAT | O_APPEND) : O_WRONLY;
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target, flags, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
    // The child gets stdin/stdout/stderr only: no window, bus or database descriptor leaks into it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and its own process group is not needed.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return fail(system_error_text(error));
    return pid;
}

void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

Result<void> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
    pid_t pid = TRY(spawn(argv, options));
    reap_in_background(pid);
    return {};
}

Result<Exit> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return fail(system_error_text(errno));
    }
    Exit exit;
    if (WIFEXITED(status)) {
        exit.exited_normally = true;
        exit.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.code = WTERMSIG(status);
    }
    return exit;
}

}  // namespace process
