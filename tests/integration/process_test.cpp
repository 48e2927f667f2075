// The one way the program starts children: what a child inherits, and how it is waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "process_state.h"
#include "runs.h"
#include "temp_home.h"
#include "util/process.h"

namespace {

// Runs a shell command line with its output in a file, and answers that output.
std::string output_of(const TempHome& home, const std::string& script, process::SpawnOptions options = {}) {
    auto out = home.root() / "out.txt";
    // Removing the file first means each call answers only its own child's output, since this test
    // calls the helper several times with the same path.
    std::filesystem::remove(out);
    options.output = out;
    auto pid = process::spawn({"/bin/sh", "-c", script}, options);
    EXPECT_TRUE(pid) << pid.error();
    // A failed spawn answers an empty string, so the caller's own comparison fails too, instead of
    // reading a file that was never written.
    if (!pid) return "";
    auto exit = process::wait_for(*pid);
    EXPECT_TRUE(exit && exit->exited_normally && exit->code == 0);
    return read_file(out);
}

TEST(Process, ExtraEnvironmentReplacesVariablesOfTheSameName) {
    TempHome home;
    setenv("KESTROVA_A", "program", 1);
    setenv("KESTROVA_AB", "kept", 1);
    process::SpawnOptions options;
    // KESTROVA_A replaces the program's value while KESTROVA_AB survives, so a match takes the
    // whole name and not a prefix; KESTROVA_NEW keeps everything after its first '=', giving the
    // value "x=y".
    options.extra_env = {"KESTROVA_A=child", "NOT_AN_ENTRY", "=", "KESTROVA_NEW=x=y"};
    EXPECT_EQ(output_of(home, "env | grep ^KESTROVA_ | sort; echo \"HOME=$HOME\"", options),
              "KESTROVA_A=child\nKESTROVA_AB=kept\nKESTROVA_NEW=x=y\nHOME=" + (home.root() / "home").string() + "\n");
    EXPECT_STREQ(std::getenv("KESTROVA_A"), "program") << "the program's own environment is untouched";
    unsetenv("KESTROVA_A");
    unsetenv("KESTROVA_AB");
}

TEST(Process, ChildrenInheritNoDescriptorAndNoSignalState) {
    TempHome home;
    // Opened without close-on-exec, this descriptor would pass to the child unless spawn closes it
    // itself.
    int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    // Descriptors 0 to 2 are the standard streams, so the new one must be 3 or above.
    ASSERT_GE(leaked, 3);
    sigset_t usr1, previous_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &previous_mask);
    auto previous_hup = ::signal(SIGHUP, SIG_IGN);

    // $$ is the child shell, so this lists the descriptors the child itself holds.
    auto fds = output_of(home, "ls /proc/$$/fd");
    // SigBlk is the blocked mask in hex; all zeros means SIGUSR1, blocked here, was unblocked in
    // the child.
    auto blocked = output_of(home, "grep '^SigBlk' /proc/$$/status | cut -f2");
    // SigIgn is a hex mask where signal n is bit n-1: SIGHUP (1) would show as bit 0.
    auto ignored = std::stoull(output_of(home, "grep '^SigIgn' /proc/$$/status | cut -f2"), nullptr, 16);

    ::signal(SIGHUP, previous_hup);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::close(leaked);
    EXPECT_EQ(fds, "0\n1\n2\n");
    EXPECT_EQ(blocked, "0000000000000000\n");
    // glibc's posix_spawn always starts children with its two internal signals (32 and 33)
    // ignored; a glibc program installs their handlers again at its start.
    constexpr unsigned long long GLIBC_INTERNAL = (1ull << 31) | (1ull << 32);
    // Signals 32 and 33 map to bits 31 and 32 under the same n-1 rule, so only those two may
    // remain set.
    EXPECT_EQ(ignored & ~GLIBC_INTERNAL, 0u);
}

TEST(Process, WaitForEndKeepsTheProcessIdUntilReaped) {
    auto pid = process::spawn({"/bin/sh", "-c", "exit 4"});
    ASSERT_TRUE(pid);
    auto exit = process::wait_for_end(*pid);
    ASSERT_TRUE(exit);
    EXPECT_EQ(process::describe(*exit), "exit status: 4");
    // An ended but unreaped child is a zombie, and kill with signal 0 still finds it.
    EXPECT_EQ(::kill(*pid, 0), 0) << "ended but not reaped: the id is still ours";
    process::reap(*pid);
    EXPECT_EQ(::kill(*pid, 0), -1);

    auto killed = process::spawn({"/bin/sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    auto signalled = process::wait_for(*killed);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(process::describe(*signalled), "signal: 9 (SIGKILL)");

    auto missing = process::spawn({"/nonexistent/emulator"});
    ASSERT_FALSE(missing);
    // The error text is the system's message for the failed exec, not the path.
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// A child that leads its own group takes the signal with every process it started; one that
// leads none (or has left its group) still takes it itself.
TEST(Process, ARunsSignalReachesTheLeaderAndWhatItStarted) {
    TempHome home;
    auto started = home.root() / "started";
    struct Case {
        bool own_group;
        int signal;
    } cases[] = {{true, SIGTERM}, {true, SIGKILL}, {false, SIGKILL}};
    for (const auto& c : cases) {
        std::filesystem::remove(started);
        process::SpawnOptions options;
        options.own_process_group = c.own_group;
        // The shell backgrounds a sleep, writes its process id to the file, then waits, so the
        // shell stays alive until signalled.
        auto script = "sleep 60 & echo $! > '" + started.string() + "'; wait";
        auto pid = process::spawn({"/bin/sh", "-c", script}, options);
        ASSERT_TRUE(pid) << pid.error();
        // This polls for up to 5 seconds (500 × 10 ms) until the file has content.
        for (int i = 0; i < 500 && read_file(started).empty(); ++i) usleep(10'000);
        pid_t grandchild = std::stoi(read_file(started));
        EXPECT_EQ(::getpgid(*pid) == *pid, c.own_group);

        auto emulator = runs::process_now(*pid);
        ASSERT_TRUE(emulator);
        ASSERT_TRUE(runs::signal_run(*emulator, c.signal));
        auto exit = process::wait_for(*pid);
        ASSERT_TRUE(exit);
        EXPECT_FALSE(exit->exited_normally);
        // When the child did not exit normally, code holds the signal number that ended it.
        EXPECT_EQ(exit->code, c.signal);
        if (c.own_group) {
            for (int i = 0; i < 500 && !has_ended(grandchild); ++i) usleep(10'000);
            EXPECT_TRUE(has_ended(grandchild)) << "the group's other process ends too";
        } else {
            // The grandchild is killed by hand afterwards so the 60-second sleep does not outlive
            // the test.
            EXPECT_FALSE(has_ended(grandchild)) << "only the leader was signalled";
            ::kill(grandchild, SIGKILL);
        }
    }
}

TEST(Process, WithoutPathSearchABareNameIsAFileOfTheWorkingFolder) {
    TempHome home;
    process::SpawnOptions options;
    options.search_path = false;
    options.working_dir = home.root();
    // With path search off and the working folder holding no file named sh, spawn must fail.
    EXPECT_FALSE(process::spawn({"sh", "-c", "true"}, options)) << "not looked up in PATH";
}

}  // namespace
