// The real window while a scan's cover lookups are slow: stand-in metadata services that take
// seconds to answer each request, game files copied into the library folder while the window
// runs, and one more while the lookups of the first ones still run. The page's call for the
// lookups is then answered long after the page last called anything, and WebKit has replaced the
// script context of its messages in the meantime; the window must go on as before. Runs on a
// virtual display (see with-display).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game_files.h"
#include "metadata_services.h"
#include "temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Service;

// Each request waits this long for its answer: a game's lookups (four requests) take twelve
// seconds, longer than WebKit keeps the script context of the page's messages once it is idle.
constexpr auto ANSWER_DELAY = 3s;
// WebKit lets that context go ten seconds after the page's last call; the window used to fall
// then, or as the late answer was sent.
constexpr auto AFTER_THE_LAST_ANSWER = 15s;

// The real program, started as a user would start it, with its output kept in a file.
class Window {
public:
    Window(const std::vector<std::string>& arguments, const fs::path& output) : output_(output) {
        std::vector<std::string> words{KESTROVA_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // No session bus, so no Secret Service: the credentials stay in the settings file.
        std::vector<std::string> variables{"DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1"};
        for (char** variable = environ; *variable; ++variable)
            if (!std::string_view(*variable).starts_with("DBUS_SESSION_BUS_ADDRESS="))
                variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Window() {
        if (!running()) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(100ms);
        if (running()) kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    bool running() {
        if (pid_ <= 0 || ended_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
        ended_ = true;
        return false;
    }

    // How the program ended, with the end of its output (a crash prints its frames there).
    std::string ending() {
        std::string how = pid_ <= 0              ? "never started"
                          : !ended_              ? "still running"
                          : WIFSIGNALED(status_) ? "ended by signal " + std::to_string(WTERMSIG(status_))
                                                 : "exited with " + std::to_string(WEXITSTATUS(status_));
        std::string text = read_file(output_);
        return how + "\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Polls `done` until it holds, the window has ended, or the time is up; says whether it held.
template <class Done>
bool wait_for(Window& window, Done done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        if (!window.running()) return done();
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

std::function<fake::Answer(const fake::Request&)> slowly(fake::Answer answer) {
    return [answer](const fake::Request&) {
        std::this_thread::sleep_for(ANSWER_DELAY);
        return answer;
    };
}

bool requested(const fake::MetadataServices& services, Service service, std::string_view part) {
    for (const auto& request : services.requests_to(service))
        if (request.path.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(SlowLookups, AGameFileArrivingWhileAScansLookupsRunLeavesTheWindowUp) {
    TempHome home;
    fake::MetadataServices services;
    services.on(Service::Token, slowly({200, R"({"access_token":"tok-1","expires_in":5000})"}));
    services.on(Service::Games, slowly({200, "[]"}));
    services.on(Service::TheGamesDb, slowly({200, R"({"data":{"count":0,"games":[]}})"}));
    services.on(Service::Libretro, slowly({404, "", "text/html"}));
    services.on(Service::Image, slowly({404, "", "text/html"}));  // the update check's too

    const fs::path games = home.root() / "games";
    fs::create_directories(games);
    home.write(fs::relative(home.data_dir() / "settings.json", home.root()),
               R"({"folders": [")" + games.string() +
                   R"("], "igdb_client_id": "cid", "igdb_client_secret": "sec", "thegamesdb_api_key": "key"})");
    std::vector<std::string> arguments{"--automation"};
    for (const char* name : {"twitch", "igdb", "igdb_images", "thegamesdb", "libretro", "releases"})
        arguments.insert(arguments.end(), {"--endpoint", std::string(name) + "=" + services.url()});
    Window window(arguments, home.root() / "window.out");
    auto add_game = [&](const std::string& title) {
        fixtures::write_file(games / (title + ".gba"), title + std::string(4096, '\0'));
    };

    // The page checks for an update once it has subscribed to the library's changes.
    ASSERT_TRUE(wait_for(
        window, [&] { return requested(services, Service::Image, "latest.json"); }, 90s))
        << window.ending();
    for (const char* title : {"Game One", "Game Two", "Game Three"}) add_game(title);
    ASSERT_TRUE(wait_for(
        window, [&] { return !services.requests_to(Service::Games).empty(); }, 60s))
        << window.ending();
    add_game("Game Four");
    // The follow-up scan's lookups end with the fourth game's libretro request.
    ASSERT_TRUE(wait_for(
        window, [&] { return requested(services, Service::Libretro, "Game Four"); }, 240s))
        << window.ending();
    wait_for(
        window, [] { return false; }, ANSWER_DELAY + AFTER_THE_LAST_ANSWER);

    EXPECT_TRUE(window.running()) << window.ending();
    std::string log = read_file(home.data_dir() / "kestrova.log");
    EXPECT_NE(log.find("Scan : 3 ajoutés, 0 connus"), std::string::npos) << log;
    EXPECT_NE(log.find("Scan : 1 ajoutés, 3 connus"), std::string::npos) << log;
}
