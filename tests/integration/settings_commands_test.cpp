#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "secrets.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"
#include "util/process.h"

namespace {

class SettingsCommands : public ::testing::Test {
protected:
    TempHome home;
    TestApp app;
    std::filesystem::path file = home.data_dir() / "settings.json";

    Json stored() { return Json::parse(read_file(file)); }
};

TEST_F(SettingsCommands, GetSettingsWithoutFileAnswersEveryKeyInOrder) {
    auto answer = app.call("get_settings");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), 36u);
    EXPECT_EQ(answer->begin().key(), "folders");
    EXPECT_TRUE((*answer)["theme"].is_null());
    EXPECT_EQ((*answer)["fullscreen"], false);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsCommands, SaveKeepsTheStoredEmulatorPathsAndNormalisesFolders) {
    home.write(file, R"({"dolphin_path": "/bin/dolphin", "engine_paths": {"ps2": "/bin/pcsx2"}})");
    Json incoming = *app.call("get_settings");
    incoming["dolphin_path"] = "/tmp/evil";
    incoming["melonds_path"] = "/tmp/evil";
    incoming["android_sdk_path"] = "/tmp/evil";
    incoming["engine_paths"] = {{"ps2", "/tmp/evil"}, {"psp", "/tmp/evil"}};
    incoming["engine_args"] = {{"ps2", "-fast"}};
    incoming["folders"] = {"/Games", "/games/", "/games/snes"};
    incoming["disable_watch"] = true;
    ASSERT_EQ(*app.call("save_settings", {{"settings", incoming}}), nullptr);

    Json saved = stored();
    EXPECT_EQ(saved["dolphin_path"], "/bin/dolphin");
    EXPECT_TRUE(saved["melonds_path"].is_null());
    EXPECT_TRUE(saved["android_sdk_path"].is_null());
    EXPECT_EQ(saved["engine_paths"], Json({{"ps2", "/bin/pcsx2"}}));
    EXPECT_EQ(saved["engine_args"], Json({{"ps2", "-fast"}}));
    EXPECT_EQ(saved["folders"], Json({"/Games"}));
    EXPECT_EQ(saved["disable_watch"], true);
}

TEST_F(SettingsCommands, SaveRejectsAMalformedRecordAndWritesNothing) {
    auto answer = app.call("save_settings", {{"settings", {{"fullscreen", "yes"}}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("invalid args `settings` for command `save_settings`: invalid type: string \"yes\"", 0), 0u)
        << answer.error();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsCommands, AddLibraryPathTakesTheFolderOfAFile) {
    auto games = home.root() / "games";
    home.write(games / "snes" / "mario.sfc", "rom");
    struct Case {
        std::string path;
        Result<Json> expected;
    } cases[] = {
        {(games / "snes" / "mario.sfc").string(), Json((games / "snes").string())},
        {games.string() + "/", Json(games.string() + "/")},
        {(games / "snes").string(), Json((games / "snes").string())},  // nested: answered, not stored
        {(home.root() / "missing" / "x.sfc").string(), fail("Ce chemin n'est pas un dossier")},
        {"x.sfc", fail("Ce chemin n'est pas un dossier")},
        {"", fail("Chemin invalide")},
    };
    for (const auto& c : cases) EXPECT_EQ(app.call("add_library_path", {{"path", c.path}}), c.expected) << c.path;
    EXPECT_EQ(stored()["folders"], Json({games.string()}));
}

TEST_F(SettingsCommands, PickPathStoresTheChosenExecutable) {
    struct Case {
        const char* field;
        std::optional<std::string> chosen;
        Result<Json> expected;
    } cases[] = {
        {"ps2", "/bin/pcsx2", Json("/bin/pcsx2")},
        {"switch", "/bin/ryujinx", Json("/bin/ryujinx")},
        {"android_sdk_path", "/opt/sdk", Json("/opt/sdk")},
        {"PS2", "/bin/other", fail("Champ inconnu")},
        {"nothing", std::nullopt, Json(nullptr)},
    };
    for (const auto& c : cases) {
        app.pick_answer = c.chosen;
        EXPECT_EQ(app.call("pick_path", {{"field", c.field}}), c.expected) << c.field;
    }
    EXPECT_EQ(app.dialogs_shown, 5);
    Json saved = stored();
    EXPECT_EQ(saved["engine_paths"], Json({{"ps2", "/bin/pcsx2"}}));
    EXPECT_EQ(saved["switch_path"], "/bin/ryujinx");
    EXPECT_EQ(saved["android_sdk_path"], "/opt/sdk");
}

TEST_F(SettingsCommands, WithoutSecretServiceCredentialsStayInTheFile) {
    Json incoming = *app.call("get_settings");
    incoming["igdb_client_id"] = "client";
    ASSERT_TRUE(app.call("save_settings", {{"settings", incoming}}));
    EXPECT_EQ(stored()["igdb_client_id"], "client");
    EXPECT_EQ((*app.call("get_settings"))["igdb_client_id"], "client");
    EXPECT_EQ(*app.call("secrets_status"), "file");
}

// The window and two kestrova-cmd adding library folders at the same moment: every folder
// answered as added is kept, no call fails, and settings made before are not reset.
TEST_F(SettingsCommands, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    home.write(file, R"({"theme": "light", "backup_keep": 3})");
    constexpr int kPerWriter = 150;
    auto folders_of = [&](const std::string& writer) {
        std::vector<std::string> folders;
        for (int i = 0; i < kPerWriter; ++i) {
            auto folder = home.root() / "games" / fmt::format("{}-{}", writer, i);
            std::filesystem::create_directories(folder);
            folders.push_back(folder.string());
        }
        return folders;
    };
    auto script_of = [&](const std::string& writer, const std::vector<std::string>& folders) {
        std::string lines;
        for (const auto& folder : folders) lines += "add_library_path " + Json({{"path", folder}}).dump() + "\n";
        return home.write(writer + ".script", lines).string();
    };

    const std::vector<std::string> writers = {"first", "second"};
    std::vector<std::string> expected;
    std::vector<Result<process::Captured>> runs(writers.size());
    std::vector<std::thread> processes;
    for (std::size_t w = 0; w < writers.size(); ++w) {
        auto folders = folders_of(writers[w]);
        expected.insert(expected.end(), folders.begin(), folders.end());
        std::string script = script_of(writers[w], folders);
        processes.emplace_back([&runs, w, script] { runs[w] = process::run_and_capture({KESTROVA_CMD, "--script", script}); });
    }
    auto own = folders_of("window");
    expected.insert(expected.end(), own.begin(), own.end());
    for (const auto& folder : own) EXPECT_EQ(app.call("add_library_path", {{"path", folder}}), Json(folder));
    for (auto& running : processes) running.join();

    for (std::size_t w = 0; w < writers.size(); ++w) {
        ASSERT_TRUE(runs[w]) << runs[w].error();
        EXPECT_EQ(runs[w]->exit.code, 0) << writers[w] << ": " << runs[w]->err;
        std::istringstream answers(runs[w]->out);
        int added = 0;
        for (std::string line; std::getline(answers, line);) {
            EXPECT_EQ(line.rfind("ok ", 0), 0u) << writers[w] << ": " << line;
            ++added;
        }
        EXPECT_EQ(added, kPerWriter) << writers[w];
    }
    Json saved = stored();
    auto kept_list = saved["folders"].get<std::vector<std::string>>();
    std::set<std::string> kept(kept_list.begin(), kept_list.end());
    std::vector<std::string> lost;
    for (const auto& folder : expected)
        if (!kept.count(folder)) lost.push_back(folder);
    EXPECT_TRUE(lost.empty()) << lost.size() << " folders lost, among them " << lost.front();
    EXPECT_EQ(kept.size(), expected.size());
    EXPECT_EQ(saved["theme"], "light");
    EXPECT_EQ(saved["backup_keep"], 3);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bak"));
}

}  // namespace
