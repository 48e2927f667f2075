// The terminal harness, run as a real process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "temp_home.h"
#include "temporary_writer.h"

namespace {

// The exit code, standard output and standard error of one kestrova-cmd run.
struct Run {
    int exit_code;
    std::string out;
    std::string err;
};

Run run(const TempHome& home, const std::string& arguments, const std::string& input = "") {
    // All three files sit in the home root, so each call overwrites the previous run's input and
    // output.
    auto out = home.root() / "out.txt", err = home.root() / "err.txt", in = home.write("in.txt", input);
    std::string command = std::string(KESTROVA_CMD) + " " + arguments + " <'" + in.string() + "' >'" + out.string() +
                          "' 2>'" + err.string() + "'";
    // The command goes through the shell, with every path in single quotes.
    int status = std::system(command.c_str());
    return {WEXITSTATUS(status), read_file(out), read_file(err)};
}

TEST(KestrovaCmd, PrintsTheAnswerOrTheRejection) {
    TempHome home;
    auto ok = run(home, "get_log");
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.out, "\"\"\n");

    // Command names are matched by case. An unknown one exits with 1 and writes only to standard
    // error.
    auto missing = run(home, "Get_log");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Command Get_log not found\n");

    // With `--pick`, the path picker answers the given path. Without it, the pick is cancelled and
    // answers null.
    auto picked = run(home, "--pick /opt/pcsx2 pick_path '{\"field\":\"ps2\"}'");
    EXPECT_EQ(picked.out, "\"/opt/pcsx2\"\n");
    auto cancelled = run(home, "pick_path '{\"field\":\"ps2\"}'");
    EXPECT_EQ(cancelled.out, "null\n");
}

TEST(KestrovaCmd, ScriptRunsSeveralCommandsInOneProcess) {
    TempHome home;
    // Each script line gets one answer line, "ok" or "error" with JSON, except the `sleep` lines.
    // That is why three commands give exactly three lines.
    auto script = run(home, "--script -",
                      "log_client_error {\"message\":\"boom\"}\n"
                      "sleep 0.1\n"
                      "get_log {\"lines\":1}\n"
                      "hide_nothing\n");
    // An unknown command in a script gives an error line, not a failed exit.
    EXPECT_EQ(script.exit_code, 0);
    std::istringstream lines(script.out);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_EQ(first, "ok null");
    // The `rfind` at 0 checks that the line starts with an "ok" string answer.
    EXPECT_EQ(second.rfind("ok \"", 0), 0u);
    EXPECT_NE(second.find("[UI-ERROR] boom"), std::string::npos);
    EXPECT_EQ(third, "error \"Command hide_nothing not found\"");
}

// A copy of settings.json that a killed save left (it may hold credentials) goes at the next
// start, even one that only reads; the copy a save still running writes stays.
TEST(KestrovaCmd, AStartClearsTheSettingsCopiesOfKilledSaves) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    TemporaryWriter killed(home.data_dir(), "{\"igdb_client_secret\": \"s3cret\"}");
    TemporaryWriter living(home.data_dir(), "{}");
    // Only the killed writer's copy is left behind as from a dead save. The living writer's copy
    // belongs to a save still running.
    killed.kill();
    // `get_log` only reads, yet starting is enough to remove the killed copy.
    EXPECT_EQ(run(home, "get_log").exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(killed.path()));
    EXPECT_TRUE(std::filesystem::exists(living.path()));
}

}  // namespace
