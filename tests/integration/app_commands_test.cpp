/*
 * Exercises the app's network and desktop-opening commands against local HTTP servers and a fake
 * opener. It covers check_app_update reading the latest release from the "github" endpoint,
 * is_newer's version comparison, the HTTP clients' time limits, redirect rules and 404 downloads,
 * and the commands that hand a URL or folder to xdg-open. Each test builds its own TempHome and
 * TestApp. endpoints().set points the "github" endpoint at the local server before the command is
 * called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "fake_opener.h"
#include "local_server.h"
#include "net.h"
#include "temp_home.h"
#include "test_app.h"
#include "updates.h"

namespace {

// The release tag is reported as given, "v" included, and compared with the current 0.9.0. An
// equal tag means no update, while v1.0.1 is one. A tag that is no version ("nightly") gives no
// update. A non-string tag or a 404 gives null fields and no error. Only the 500 fails, with the
// client's status text.
TEST(CheckAppUpdate, ReadsTheLatestRelease) {
    TempHome home;
    struct Case {
        int status;
        std::string body;
        Result<Json> expected;
    } cases[] = {
        {200, R"({"tag_name": "v0.9.0", "html_url": "https://github.com/Orvandel/Kestrova/releases/v0.9.0"})",
         Json{{"current", "0.9.0"},
              {"latest", "v0.9.0"},
              {"update_available", false},
              {"url", "https://github.com/Orvandel/Kestrova/releases/v0.9.0"}}},
        {200, R"({"tag_name": "v1.0.1", "html_url": "https://x"})",
         Json{{"current", "0.9.0"}, {"latest", "v1.0.1"}, {"update_available", true}, {"url", "https://x"}}},
        {200, R"({"tag_name": "nightly"})",
         Json{{"current", "0.9.0"}, {"latest", "nightly"}, {"update_available", false}, {"url", nullptr}}},
        {200, R"({"tag_name": 3})",
         Json{{"current", "0.9.0"}, {"latest", nullptr}, {"update_available", false}, {"url", nullptr}}},
        {404, "{}", Json{{"current", "0.9.0"}, {"latest", nullptr}, {"update_available", false}, {"url", nullptr}}},
        {500, "", fail("HTTP status server error (500 Internal Server Error)")},
    };
    for (const auto& c : cases) {
        // Built inside the loop, so that each handler captures that iteration's row and
        // user_agent.
        LocalServer local;
        std::string user_agent;
        local.server.Get("/repos/Orvandel/Kestrova/releases/latest",
                         [&](const httplib::Request& req, httplib::Response& res) {
                             user_agent = req.get_header_value("User-Agent");
                             res.status = c.status;
                             res.set_content(c.body, "application/json");
                         });
        local.start();
        TestApp app;
        app.endpoints().set("github", local.url());
        EXPECT_EQ(app.call("check_app_update"), c.expected) << c.body;
        // Checked for every case: the request carries a fixed User-Agent, whatever the response
        // is.
        EXPECT_EQ(user_agent, "Kestrova");
    }
}

// Port 9 on the loopback address is expected to refuse the connection. Only the French prefix is
// checked, since the rest is the system's error text.
TEST(CheckAppUpdate, UnreachableServerIsReportedInFrench) {
    TempHome home;
    TestApp app;
    app.endpoints().set("github", "http://127.0.0.1:9");
    auto answer = app.call("check_app_update");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Impossible de contacter GitHub : ", 0), 0u) << answer.error();
}

// Missing trailing parts count as zero ("0.9" equals "0.9.0"), and parts compare as numbers
// ("1.10" is above "1.9"). Leading lower-case "v"s are dropped and spaces trimmed. An unreadable
// version (an upper-case "V", an empty part, other leading text, a part too large) gives no answer
// rather than a guess.
TEST(VersionCompare, FollowsNumberLists) {
    struct Case {
        const char* candidate;
        const char* current;
        std::optional<bool> newer;
    } cases[] = {
        {"v1.0.1", "0.9.0", true},
        {"0.9.0", "0.9.0", false},
        {"0.9", "0.9.0", false},
        {"0.9.0.1", "0.9.0", true},
        {"1.0-rc1", "0.9.0", true},
        {"1.10", "1.9", true},
        {"vv2", "1", true},
        {"release-1", "0.9.0", {}},
        {"V1.0", "0.9.0", {}},
        {"1..2", "0.9.0", {}},
        {" 1.2 ", "1.1", true},
        {"1.2.3-beta.1", "1.2.3", true},
        {"99999999999999999999", "1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(updates::is_newer(c.candidate, c.current), c.newer) << c.candidate;
}

TEST(HttpClient, TimesOutAndRefusesOtherSchemesOnRedirect) {
    LocalServer local;
    local.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    local.server.Get("/to-file",
                     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    local.server.Get("/to-ok", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    local.server.Get("/ok",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
    local.start();

    // Both limits, 500 ms and 300 ms, are shorter than the handler's 1.5 s sleep. The call must
    // fail, and well within 1200 ms.
    net::HttpClient quick({std::chrono::milliseconds(500), std::chrono::milliseconds(300)});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(quick.get(local.url() + "/slow"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));

    EXPECT_FALSE(net::http_client().get(local.url() + "/to-file"));
    auto redirected = net::http_client().get(local.url() + "/to-ok");
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(redirected->body, "fine");

    std::string received;
    // The callback returns true to keep receiving. For a 404 it must never be called, so an error
    // page cannot end up in a downloaded file.
    auto status = net::download_client().download(local.url() + "/missing", {}, [&](std::string_view chunk) {
        received.append(chunk);
        return true;
    });
    // A 404 is not an error of download itself: it answers the status.
    EXPECT_EQ(*status, 404);
    EXPECT_EQ(received, "") << "an error page is never written as the file";
    // The client carries its own set of root certificates, expected to hold more than 100.
    EXPECT_GT(net::built_in_root_count(), 100u);

    // Redirects from https stay on https; plain requests may move up to https.
    EXPECT_EQ(net::redirect_schemes("https://github.com/x/releases/download/a.zip"), "https");
    EXPECT_EQ(net::redirect_schemes("HTTPS://github.com/x"), "https");
    EXPECT_EQ(net::redirect_schemes("http://127.0.0.1:8080/x"), "http,https");
}

// open_url accepts only https ("Adresse non autorisée" otherwise) and passes the URL unchanged,
// spaces and shell syntax included. reveal_in_folder opens the parent: "/games/snes/mario.sfc"
// gives /games/snes, "/games/snes/" gives /games and "/" stays "/". open_data_dir recreates the
// removed data folder before opening it.
TEST(OpenCommands, HandTheirTargetToXdgOpenAsOneArgument) {
    TempHome home;
    FakeOpener opener(home);
    TestApp app;
    EXPECT_EQ(app.call("open_url", {{"url", "http://github.com/x"}}), Result<Json>(fail("Adresse non autorisée")));
    EXPECT_EQ(*app.call("open_url", {{"url", "https://github.com/a b;$(touch x)"}}), nullptr);
    EXPECT_EQ(*app.call("reveal_in_folder", {{"path", "/games/snes/mario.sfc"}}), nullptr);
    EXPECT_EQ(*app.call("reveal_in_folder", {{"path", "/games/snes/"}}), nullptr);
    EXPECT_EQ(*app.call("reveal_in_folder", {{"path", "/"}}), nullptr);
    std::filesystem::remove_all(home.data_dir());
    EXPECT_EQ(*app.call("open_data_dir"), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
    // The children run detached, so their lines may come in any order.
    std::istringstream lines(opener.opened(5));
    std::multiset<std::string> opened;
    for (std::string line; std::getline(lines, line);) opened.insert(line);
    EXPECT_EQ(opened, (std::multiset<std::string>{"1:https://github.com/a b;$(touch x)", "1:/games/snes", "1:/games",
                                                  "1:/", "1:" + home.data_dir().string()}));
}

// Every one of these is refused with the same message before anything is started: URLs, an SMB
// path, a relative path, an empty one, one starting with "-", and one with an embedded NUL. That
// last string is built with an explicit length of 24, so the NUL and the text after it stay in.
TEST(OpenCommands, RevealOpensOnlyLocalFolders) {
    TempHome home;
    FakeOpener opener(home);
    TestApp app;
    for (const std::string& path :
         std::vector<std::string>{"https://evil.example/phish/game.iso", "smb://nas/share/game.iso", "games/x.iso", "",
                                  "-x/y", std::string("/tmp/x\0/../../etc/passwd", 24)}) {
        auto revealed = app.call("reveal_in_folder", {{"path", path}});
        ASSERT_FALSE(revealed) << path;
        EXPECT_EQ(revealed.error(), "Impossible d'ouvrir le dossier : seul un chemin local absolu peut être ouvert");
    }
    EXPECT_EQ(*app.call("reveal_in_folder", {{"path", "/games/x.iso"}}), nullptr);
    EXPECT_EQ(opener.opened(1), "1:/games\n");  // only the local path started anything
}

// With PATH pointing at an empty folder, xdg-open cannot be started. The spawn error reaches the
// caller, with the folder prefix for reveal_in_folder and bare for open_data_dir. PATH is restored
// before any assertion.
TEST(OpenCommands, StartFailureIsReported) {
    TempHome home;
    TestApp app;
    std::string saved = std::getenv("PATH");
    setenv("PATH", (home.root() / "empty").c_str(), 1);
    auto revealed = app.call("reveal_in_folder", {{"path", "/games/x"}});
    auto opened = app.call("open_data_dir");
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error(), "Impossible d'ouvrir le dossier : No such file or directory");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "No such file or directory");
}

}  // namespace
