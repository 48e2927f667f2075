// What runs: the processes in a folder read from the system, and the game runs told apart from
// whatever later takes their process ids.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

// The name of a run's note, as the module makes it.
fs::path note_of(std::int64_t game_id, const runs::Process& process) {
    return commands::app_data().value() / "runs" /
           ("run-" + std::to_string(game_id) + "-" + std::to_string(process.pid) + "-" +
            std::to_string(process.started) + "-" + std::to_string(::getpid()));
}

// A run goes on while its emulator does, an ended one awaiting its launcher's reap included, and
// nothing else takes its place: not a later process given its id.
TEST(GameRuns, GoOnWhileTheirEmulatorDoesAndNoLonger) {
    TempHome home;
    Running emulator({"/bin/sleep", "60"});
    auto process = runs::process_now(emulator.pid());
    ASSERT_TRUE(process);
    ASSERT_TRUE(runs::note_run(7, *process));
    // A process that the note would name had it kept the id of an earlier one.
    Running later({"/bin/sleep", "60"});
    runs::Process earlier{later.pid(), runs::process_now(later.pid())->started - 1};
    ASSERT_TRUE(runs::note_run(8, earlier));

    auto listed = runs::game_runs();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].game_id, 7);
    EXPECT_EQ(listed[0].emulator, *process);
    EXPECT_FALSE(fs::exists(note_of(8, earlier))) << "the note of a process long gone is removed";

    emulator.end_unreaped();
    EXPECT_TRUE(runs::run_of(7)) << "ended, but its launcher has yet to forget it";
    runs::forget_run(7, *process);
    emulator.end();
    EXPECT_FALSE(runs::run_of(7));

    // Reaped without being forgotten (its launcher killed meanwhile): its note goes with it.
    Running killed_launcher({"/bin/sleep", "60"});
    auto orphan = runs::process_now(killed_launcher.pid());
    ASSERT_TRUE(runs::note_run(9, *orphan));
    EXPECT_TRUE(runs::run_of(9));
    killed_launcher.end();
    EXPECT_FALSE(runs::run_of(9));
    EXPECT_FALSE(fs::exists(note_of(9, *orphan)));
}

}  // namespace
