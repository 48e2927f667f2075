// What runs: the processes in a folder read from the system, and the game runs told apart from
// whatever later takes their process ids.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "app_data.h"
#include "runs.h"
#include "temp_home.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;

// A process of the test's own, killed and reaped at the end.
class Running {
public:
    explicit Running(const std::vector<std::string>& argv, std::optional<fs::path> working_dir = std::nullopt) {
        process::SpawnOptions options;
        options.working_dir = working_dir;
        auto pid = process::spawn(argv, options);
        EXPECT_TRUE(pid) << pid.error();
        pid_ = pid.value_or(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past its exec
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { end(); }
    pid_t pid() const { return pid_; }
    // Ends it, leaving it unreaped as a launcher's monitor does until it forgets the run.
    void end_unreaped() {
        ::kill(pid_, SIGKILL);
        (void)process::wait_for_end(pid_);
    }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        process::reap(pid_);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

TEST(FolderUsers, AreTheProcessesWhoseExecutableOrWorkingFolderLiesInside) {
    TempHome home;
    const fs::path folder = home.root() / "engines" / "gba";
    const fs::path program = home.write(folder / "bin" / "emu", read_file("/bin/sleep"));
    fs::permissions(program, fs::perms::owner_all);
    home.write(home.root() / "engines" / "gba-2" / "keep", "");
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::optional<fs::path> working_dir;
        bool remove_program;
        std::vector<std::string> users;
    } cases[] = {
        {"its executable lies inside", {program.string(), "60"}, std::nullopt, false, {"emu"}},
        {"it works inside", {"/bin/sleep", "60"}, folder / "bin", false, {"sleep"}},
        {"its executable was removed while it runs", {program.string(), "60"}, std::nullopt, true, {"emu"}},
        {"it works in a folder whose name begins like it", {"/bin/sleep", "60"}, folder.string() + "-2", false, {}},
        {"it runs and works elsewhere", {"/bin/sleep", "60"}, home.root(), false, {}},
    };
    for (const auto& c : cases) {
        if (!fs::exists(program)) {
            home.write(program, read_file("/bin/sleep"));
            fs::permissions(program, fs::perms::owner_all);
        }
        Running running(c.argv, c.working_dir);
        if (c.remove_program) fs::remove(program);
        std::vector<std::string> users;
        for (const auto& user : runs::folder_users(folder)) {
            EXPECT_EQ(user.pid, running.pid()) << c.what;
            users.push_back(user.program);
        }
        EXPECT_EQ(users, c.users) << c.what;
    }
}

// A note is trusted only as far as the system confirms it: an id beyond what a process id holds
// (which a cut to 32 bits would take for another process), or one naming the init process, names
// no run, whatever start time it gives.
TEST(GameRuns, ANoteNamesNoRunTheSystemDoesNotConfirm) {
    TempHome home;
    Running emulator({"/bin/sleep", "60"});
    const auto process = runs::process_now(emulator.pid()).value();
    const auto init = runs::process_now(1);
    const auto self = runs::process_now(::getpid()).value();
    const fs::path folder = commands::app_data().value() / "runs";
    fs::create_directories(folder);
    auto note = [&](const std::string& pid, std::uint64_t started) {
        return folder / ("run-7-" + pid + "-" + std::to_string(started) + "-" + std::to_string(self.pid) + "-" +
                         std::to_string(self.started) + "-");
    };
    struct Case {
        const char* what;
        fs::path note;
        bool listed;
    } cases[] = {
        {"the emulator as it is", note(std::to_string(process.pid), process.started), true},
        {"an id that 32 bits cut to the emulator's", note(std::to_string((1LL << 32) + process.pid), process.started),
         false},
        {"the init process", note("1", init ? init->started : 0), false},
        {"no process", note("0", 0), false},
    };
    for (const auto& c : cases) {
        std::ofstream(c.note).close();
        auto listed = runs::game_runs();
        EXPECT_EQ(listed.size(), c.listed ? 1u : 0u) << c.what;
        if (c.listed && !listed.empty()) {
            EXPECT_EQ(listed[0].emulator, process) << c.what;
        }
        fs::remove(c.note);
    }
}

}  // namespace
