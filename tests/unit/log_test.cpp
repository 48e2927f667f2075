/*
 * Exercises applog, which appends one timestamped line per record to the log file in the data
 * directory. Once that file has grown past one million bytes, applog moves it to a .1 copy, and
 * tail() reads back its last lines. The get_log, clear_log and log_client_error commands are
 * driven through TestApp. A FIFO or a symbolic link at the log's name must be neither waited on
 * nor written through. Each test gets its own TempHome, so the log starts absent.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "applog.h"
#include "temp_home.h"
#include "test_app.h"

namespace {

// Returns what follows the first "] ", that is the message after the level tag, with any trailing
// newline kept. The line must contain that marker.
std::string message_part(const std::string& line) { return line.substr(line.find("] ") + 2); }

// Line feeds inside a message become " | " so a record stays one line, and an empty message still
// writes a line. The line starts with the time in seconds, which std::stoll reads up to the first
// space, hence the lower bound.
TEST(Log, RecordIsOneLineWithTimeLevelAndMessage) {
    TempHome home;
    applog::log("INFO", "a\nb\nc");
    applog::log("WARN", "");
    std::string content = read_file(home.data_dir() / "kestrova.log");
    auto first = content.substr(0, content.find('\n'));
    EXPECT_NE(first.find(" [INFO] a | b | c"), std::string::npos) << first;
    EXPECT_GT(std::stoll(first), 1'600'000'000);
    EXPECT_NE(content.find(" [WARN] \n"), std::string::npos);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
}

TEST(Log, RotatesOnlyAboveOneMillionBytes) {
    TempHome home;
    auto log = home.data_dir() / "kestrova.log";
    auto old = home.data_dir() / "kestrova.log.1";
    home.write(log, std::string(1'000'000, 'x'));
    applog::log("INFO", "appended");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_GT(std::filesystem::file_size(log), 1'000'000u);

    home.write(old, "older generation");
    applog::log("INFO", "fresh");
    ASSERT_TRUE(std::filesystem::exists(old));
    EXPECT_GT(std::filesystem::file_size(old), 1'000'000u);  // replaced the older copy
    EXPECT_EQ(message_part(read_file(log)), "fresh\n");
}

// 8 threads times 50 records give 400 lines. Each message must be 200 copies of one letter, which
// fails if two writes share or split a line.
TEST(Log, ConcurrentWritersNeverInterleave) {
    TempHome home;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i) applog::log("INFO", std::string(200, static_cast<char>('a' + t)));
        });
    for (auto& w : writers) w.join();
    std::istringstream in(read_file(home.data_dir() / "kestrova.log"));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        auto msg = message_part(line);
        EXPECT_EQ(msg, std::string(200, msg[0]));
        ++lines;
    }
    EXPECT_EQ(lines, 400);
}

// tail returns the last n lines joined by line feeds, with no trailing one. A final line feed does
// not add an empty line, but an empty line in the middle counts. CRLF is reduced to LF, an n above
// the line count gives every line, and a missing file gives an empty string.
TEST(Log, TailSplitsLinesLikeText) {
    TempHome home;
    struct Case {
        std::string content;
        std::size_t n;
        std::string expected;
    } cases[] = {
        {"a\nb\nc\n", 2, "b\nc"},
        {"a\r\nb\r\n", 5, "a\nb"},
        {"a\nb", 1, "b"},
        {"a\n\nb\n", 2, "\nb"},
        {"a\nb\n", 0, ""},
        // One byte that is not UTF-8 costs one character, not the whole text.
        {"caf\xe9\nok\n", 2, "caf\uFFFD\nok"},
    };
    for (const auto& c : cases) {
        auto path = home.write("tail.txt", c.content);
        EXPECT_EQ(applog::tail(path, c.n), c.expected) << c.content;
    }
    EXPECT_EQ(applog::tail(home.root() / "missing.txt", 3), "");
}

// max_chars caps each returned line, counting characters rather than bytes (é counts once), and
// marks a cut with an ellipsis. The 3 MiB line still comes back as a capped line.
TEST(Log, TailReadsTheEndAndCapsLines) {
    TempHome home;
    const std::string huge(3 << 20, 'x');  // more than tail() ever reads
    struct Case {
        std::string content;
        std::size_t n, max_chars;
        std::string expected;
    } cases[] = {
        {"first\n" + huge + "\nlast\n", 1, 5, "last"},
        {huge, 12, 5, "xxxxx\u2026"},
        {"\u00e9\u00e9\u00e9\n\u00e9\u00e9\n", 2, 2, "\u00e9\u00e9\u2026\n\u00e9\u00e9"},
        {"first\n" + huge + "\nend", 2, 3, "xxx\u2026\nend"},
    };
    for (const auto& c : cases) {
        auto path = home.write("tail.txt", c.content);
        EXPECT_EQ(applog::tail(path, c.n, c.max_chars), c.expected) << c.content.substr(0, 20);
    }
    // A FIFO is never opened (that would wait for a writer).
    ASSERT_EQ(::mkfifo((home.root() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(applog::tail(home.root() / "fifo", 3), "");
}

// A FIFO at the log's name once blocked every command that logs until a reader came; run in a
// process of its own under a time limit, so a hang fails the test instead of stopping the suite.
TEST(Log, AFifoAtTheLogsNameIsNotWaitedOn) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    auto log = home.data_dir() / "kestrova.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    std::string command =
        "timeout 30 " + std::string(KESTROVA_CMD) + " log_client_error '{\"message\":\"boom\"}' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "124 means the command waited on the FIFO";
    // The command must leave the FIFO at the log's name rather than replace it with a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_fifo(log));
}

// Covers three link states: to an existing file, dangling, and to a file above the rotation size.
// In each, the record must neither change nor create the target, the link must stay a link, and no
// .1 entry may appear. symlink_status makes even a dangling .1 link count.
TEST(Log, ALinkAtTheLogsNameIsNeitherWrittenThroughNorRotated) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    auto log = home.data_dir() / "kestrova.log";
    struct Case {
        const char* name;
        std::string content;  // of the link's target; empty: the target does not exist
    } cases[] = {
        {"existing", "precious\n"},
        {"dangling", ""},
        {"past the rotation size", std::string(1'000'001, 'x')},
    };
    for (const auto& c : cases) {
        auto target = home.root() / "target.txt";
        std::filesystem::remove(target);
        if (!c.content.empty()) home.write(target, c.content);
        std::filesystem::create_symlink(target, log);
        applog::log("INFO", "record");
        EXPECT_TRUE(std::filesystem::is_symlink(log)) << c.name;
        EXPECT_EQ(read_file(target), c.content) << c.name;
        EXPECT_EQ(std::filesystem::exists(target), !c.content.empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home.data_dir() / "kestrova.log.1")))
            << c.name;
        std::filesystem::remove(log);
    }
}

// A 20,000,000-character message is cut to its first 8000 characters plus an ellipsis.
TEST(Log, ARecordKeepsTheFirst8000Characters) {
    TempHome home;
    applog::log("ERROR", std::string(20'000'000, 'y'));
    EXPECT_EQ(message_part(read_file(home.data_dir() / "kestrova.log")), std::string(8'000, 'y') + "\u2026\n");
}

TEST(LogCommands, GetLogDefaultsTo300LinesAndClearLogRemovesOnlyTheCurrentFile) {
    TempHome home;
    TestApp app;
    EXPECT_EQ(*app.call("get_log"), "");
    std::string content;
    for (int i = 0; i < 400; ++i) content += "line " + std::to_string(i) + "\n";
    home.write(home.data_dir() / "kestrova.log", content);
    home.write(home.data_dir() / "kestrova.log.1", "old\n");

    auto all = app.call("get_log")->get<std::string>();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 299);
    EXPECT_EQ(all.substr(0, 9), "line 100\n");
    EXPECT_EQ(*app.call("get_log", {{"lines", nullptr}}), all);
    EXPECT_EQ(*app.call("get_log", {{"lines", 0}}), "");
    EXPECT_EQ(*app.call("get_log", {{"lines", 1}}), "line 399");

    EXPECT_EQ(*app.call("clear_log"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "kestrova.log"));
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "kestrova.log.1"));
    EXPECT_EQ(*app.call("clear_log"), nullptr);  // no file is success
}

// The message is 5000 two-byte characters. Keeping 2000 characters means 4000 bytes, so the cut
// counts characters and splits none. Unlike a plain record, no ellipsis follows this cut.
TEST(LogCommands, ClientErrorKeepsTheFirst2000Characters) {
    TempHome home;
    TestApp app;
    std::string message;
    for (int i = 0; i < 5000; ++i) message += "é";
    EXPECT_EQ(*app.call("log_client_error", {{"message", message}}), nullptr);
    auto line = read_file(home.data_dir() / "kestrova.log");
    EXPECT_NE(line.find(" [UI-ERROR] "), std::string::npos);
    EXPECT_EQ(message_part(line), std::string(message.substr(0, 4000)) + "\n");
}

}  // namespace
