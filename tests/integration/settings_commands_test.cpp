#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "program_fields.h"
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

// Whatever the page sends for a field of the one list of program fields, named or not, the
// stored value stays; the fields beside them are saved.
TEST_F(SettingsCommands, SaveKeepsTheStoredProgramFieldsAndNormalisesFolders) {
    Json on_disk = *app.call("get_settings");
    Json incoming = on_disk;
    for (auto field : settings::PROGRAM_FIELDS) {
        std::string key(field);
        bool map = on_disk[key].is_object();  // engine_paths: one path per system
        on_disk[key] = map ? Json({{"ps2", "/bin/pcsx2"}}) : Json("/bin/" + key);
        incoming[key] = map ? Json({{"ps2", "/tmp/evil"}, {"psp", "/tmp/evil"}}) : Json("/tmp/evil");
    }
    home.write(file, on_disk.dump());
    incoming["engine_args"] = {{"ps2", "-fast"}};
    incoming["folders"] = {"/Games", "/games/", "/games/snes"};
    incoming["disable_watch"] = true;

    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "every field named" : "a whole record");
        Json args = {{"settings", incoming}};
        if (named) args["fields"] = settings::field_names();
        ASSERT_EQ(*app.call("save_settings", args), nullptr);

        Json saved = stored();
        for (auto field : settings::PROGRAM_FIELDS)
            EXPECT_EQ(saved[std::string(field)], on_disk[std::string(field)]) << field;
        EXPECT_EQ(saved["engine_args"], Json({{"ps2", "-fast"}}));
        EXPECT_EQ(saved["folders"], Json({"/Games"}));
        EXPECT_EQ(saved["disable_watch"], true);
    }
}

TEST_F(SettingsCommands, SaveRejectsAMalformedRecordAndWritesNothing) {
    auto answer = app.call("save_settings", {{"settings", {{"fullscreen", "yes"}}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("invalid args `settings` for command `save_settings`: invalid type: string \"yes\"",
                                   0),
              0u)
        << answer.error();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A page keeps the record it read when it opened; meanwhile kestrova-cmd adds a library folder
// and a BIOS folder. The page's save names the one field the user changed: only that field
// changes, the other process's folders stay.
TEST_F(SettingsCommands, SaveNamingItsFieldsKeepsWhatAnotherProcessAddedMeanwhile) {
    home.write(file, R"({"folders": ["/jeux"], "igdb_client_id": "plain-client", "dolphin_path": "/bin/dolphin"})");
    Json opened_with = *app.call("get_settings");

    auto added = home.root() / "added";
    std::filesystem::create_directories(added);
    auto script = home.write("adds.script", "add_library_path " + Json({{"path", added.string()}}).dump() +
                                                "\nset_bios_dir {\"system\": \"ps2\", \"dir\": \"/bios/ps2\"}\n");
    auto run = process::run_and_capture({KESTROVA_CMD, "--script", script.string()});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit.code, 0) << run->err;

    Json page_record = opened_with;
    page_record["fullscreen"] = true;
    page_record["theme"] = "light";  // not named: the page did not change it
    page_record["igdb_client_id"] = nullptr;
    page_record["dolphin_path"] = "/tmp/evil";
    ASSERT_EQ(*app.call("save_settings", {{"settings", page_record}, {"fields", {"fullscreen", "dolphin_path"}}}),
              nullptr);

    Json saved = stored();
    EXPECT_EQ(saved["folders"], Json({"/jeux", added.string()}));
    EXPECT_EQ(saved["bios_dirs"], Json({{"ps2", "/bios/ps2"}}));
    EXPECT_EQ(saved["fullscreen"], true);
    EXPECT_TRUE(saved["theme"].is_null());
    EXPECT_EQ(saved["igdb_client_id"], "plain-client");  // no secret store here: it stays in the file
    EXPECT_EQ(saved["dolphin_path"], "/bin/dolphin");

    // Only the named fields need to be sent; a name that is no field refuses the call.
    ASSERT_TRUE(app.call("save_settings", {{"settings", {{"backup_keep", 4}}}, {"fields", {"backup_keep"}}}));
    EXPECT_EQ(stored()["backup_keep"], 4);
    EXPECT_EQ(stored()["folders"], saved["folders"]);
    auto unknown = app.call("save_settings", {{"settings", Json::object()}, {"fields", {"fullscreen", "full_screen"}}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "invalid args `fields` for command `save_settings`: unknown field `full_screen`");
    EXPECT_EQ(stored()["fullscreen"], true);
}

// What the read would refuse is never written: the writer answers why, and the file stays whole
// and readable, so the user can still clear the field that made it too large.
TEST_F(SettingsCommands, ARecordTheReadWouldRefuseIsNotWritten) {
    // A file a few bytes under the limit: one more folder takes it past.
    Settings near_limit;
    near_limit.folders = {"/jeux"};
    near_limit.sdl_mappings = "";
    auto write = [&](const Settings& s) {
        auto lock = settings::lock_settings();
        ASSERT_TRUE(lock) << lock.error();
        ASSERT_TRUE(settings::write_settings_to(file, s));
    };
    write(near_limit);
    near_limit.sdl_mappings = std::string(settings::MAX_FILE_BYTES - 8 - std::filesystem::file_size(file), 'm');
    write(near_limit);
    ASSERT_EQ(std::filesystem::file_size(file), settings::MAX_FILE_BYTES - 8);
    const std::string before = read_file(file);
    auto folder = home.root() / "games";
    std::filesystem::create_directories(folder);

    const std::string refused =
        "Réglages trop volumineux : settings.json ne peut dépasser 1 Mio, rien n'a été enregistré";
    const Json too_large = {{"sdl_mappings", std::string(1'100'000, 'x')}};
    struct Case {
        const char* what;
        std::string command;
        Json args;
    } cases[] = {
        {"pasted mappings", "save_settings", {{"settings", too_large}, {"fields", {"sdl_mappings"}}}},
        {"a whole record", "save_settings", {{"settings", too_large}}},
        {"one more folder", "add_library_path", {{"path", folder.string()}}},
        {"one more BIOS folder", "set_bios_dir", {{"system", "ps2"}, {"dir", "/bios/ps2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app.call(c.command, c.args), Result<Json>(fail(refused))) << c.what;
        EXPECT_EQ(read_file(file), before) << c.what;
    }
    // A credential saved beside the field that makes the record too large is not stored either.
    struct CountingStore final : public SecretStore {
        std::optional<std::string> get(const std::string&) override { return std::nullopt; }
        Result<void> set(const std::string&, const std::string&) override {
            ++writes;
            return {};
        }
        void remove(const std::string&) override { ++writes; }
        int writes = 0;
    } store;
    secrets::use_store_for_tests(&store);
    Json with_credential = too_large;
    with_credential["igdb_client_id"] = "client";
    auto answer =
        app.call("save_settings", {{"settings", with_credential}, {"fields", {"sdl_mappings", "igdb_client_id"}}});
    secrets::use_store_for_tests(nullptr);
    EXPECT_EQ(answer, Result<Json>(fail(refused)));
    EXPECT_EQ(store.writes, 0) << "the secret store was changed by a refused save";
    EXPECT_EQ(read_file(file), before);

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.data_dir()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".settings.json.kestrova-lock", "settings.json"}));
    ASSERT_TRUE(app.call("get_settings"));
    ASSERT_TRUE(app.call("save_settings", {{"settings", {{"sdl_mappings", nullptr}}}, {"fields", {"sdl_mappings"}}}));
    EXPECT_TRUE(stored()["sdl_mappings"].is_null());
    EXPECT_EQ(app.call("add_library_path", {{"path", folder.string()}}), Json(folder.string()));
}

// Without a secret store a save writes the file once, the credentials with the other fields.
// Whatever the disk refuses, the file is left as it was and the answer is the refusal; a save
// accepted stores every field it names.
TEST_F(SettingsCommands, ASaveWritesAllOfItsChangeOrNone) {
    ASSERT_TRUE(app.call("save_settings", {{"settings", {{"language", "fr"}, {"igdb_client_secret", "old-secret"}}},
                                           {"fields", {"language", "igdb_client_secret"}}}));
    const std::string before = read_file(file);
    auto change_with = [](const char* credential, const std::string& value) {
        return Json{{"settings", {{"language", "en"}, {"theme", "light"}, {credential, value}}},
                    {"fields", {"language", "theme", credential}}};
    };
    const Json change = change_with("igdb_client_secret", std::string(1000, 's'));
    // Past what a command line may carry: the script gives it.
    auto script =
        home.write("save.txt", "save_settings " + change_with("igdb_client_id", std::string(1'100'000, 'c')).dump());

    struct Refusal {
        const char* what;
        std::vector<std::string> argv;
        std::string answer;
    } refusals[] = {
        // Room for the record without the long credential, not with it.
        {"a file size limit",
         {"/usr/bin/prlimit", "--fsize=1500", KESTROVA_CMD, "save_settings", change.dump()},
         "File too large\n"},
        {"a full disk",
         {"/usr/bin/env", "LD_PRELOAD=" KESTROVA_FULL_DISK,
          fmt::format("KESTROVA_TEST_FREE_BYTES={}", before.size() + 500), KESTROVA_CMD, "save_settings",
          change.dump()},
         "No space left on device\n"},
        {"a record too large",
         {KESTROVA_CMD, "--script", script.string()},
         "error \"Réglages trop volumineux : settings.json ne peut dépasser 1 Mio, rien n'a été enregistré\"\n"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        auto run = process::run_and_capture(refusal.argv);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->out + run->err, refusal.answer);
        EXPECT_EQ(read_file(file), before);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.data_dir()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{".settings.json.kestrova-lock", "settings.json"}));
    }

    auto accepted = process::run_and_capture({KESTROVA_CMD, "save_settings", change.dump()});
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->exit.code, 0) << accepted->err;
    Json saved = stored();
    EXPECT_EQ(saved["language"], "en");
    EXPECT_EQ(saved["theme"], "light");
    EXPECT_EQ(saved["igdb_client_secret"], change["settings"]["igdb_client_secret"]);
}

// A save killed at any of its renames, as a crash or a kill stops it, never keeps the fields it
// changed without the credential typed beside them: without a secret store, the credential's
// place is the file, and it comes with the rest or not at all.
TEST_F(SettingsCommands, ASaveKilledAtAnyRenameKeepsTheCredentialWithTheRest) {
    const Json change = {{"settings", {{"theme", "light"}, {"igdb_client_secret", "typed-secret"}}},
                         {"fields", {"theme", "igdb_client_secret"}}};
    const std::string renames = "rename,renameat,renameat2";
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(fmt::format("killed at rename {}", nth));
        home.write(file, R"({"theme": "dark"})");
        auto run = process::run_and_capture({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=" + renames, "-e",
                                             fmt::format("inject={}:signal=KILL:when={}", renames, nth), KESTROVA_CMD,
                                             "save_settings", change.dump()});
        ASSERT_TRUE(run) << run.error();
        Json saved = stored();
        if (saved["theme"] == "light")
            EXPECT_EQ(saved["igdb_client_secret"], "typed-secret") << "the theme is kept, the credential lost";
        else
            EXPECT_EQ(saved, Json({{"theme", "dark"}})) << "a save cut short changes nothing";
        if (run->exit.exited_normally) {
            EXPECT_EQ(run->exit.code, 0) << run->err;
            EXPECT_EQ(saved["theme"], "light");
            break;
        }
        ASSERT_LT(nth, 10) << "the save never ends";
    }
}

// A save taken back after another writer changed the file meanwhile sets back only its own
// fields: the other writer's change stays.
TEST_F(SettingsCommands, AWriteTakenBackKeepsWhatAnotherWriterChangedSince) {
    ASSERT_TRUE(app.call("save_settings", {{"settings", {{"language", "fr"}}}, {"fields", {"language"}}}));
    Settings change;
    change.language = "en";
    auto first = settings::write_fields_undoably(change, {"language"}, {});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(stored()["language"], "en");
    ASSERT_TRUE(settings::update_settings([](Settings& s) { s.theme = "light"; }));
    ASSERT_TRUE(first->undo());
    EXPECT_EQ(stored()["language"], "fr");
    EXPECT_EQ(stored()["theme"], "light");
}

// A secret store that takes its time: each store waits until the test lets it go.
class SlowStore final : public SecretStore {
public:
    std::optional<std::string> get(const std::string&) override { return std::nullopt; }
    Result<void> set(const std::string&, const std::string&) override {
        std::unique_lock lock(mutex_);
        asked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return {};
    }
    void remove(const std::string&) override {}

    void wait_until_asked() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return asked_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool released_ = false;
};

// While a save waits for the secret store, another process still writes the settings: the
// secret store is asked once the settings lock is let go.
TEST_F(SettingsCommands, SaveDoesNotHoldTheSettingsLockWhileTheSecretStoreWorks) {
    SlowStore store;
    secrets::use_store_for_tests(&store);
    auto saving = std::async(std::launch::async, [&] {
        return app.call("save_settings", {{"settings", {{"igdb_client_id", "client"}, {"auto_scan", true}}},
                                          {"fields", {"igdb_client_id", "auto_scan"}}});
    });
    store.wait_until_asked();

    auto folder = home.root() / "games";
    std::filesystem::create_directories(folder);
    auto adding = std::async(std::launch::async, [&] {
        return process::run_and_capture({KESTROVA_CMD, "add_library_path", Json({{"path", folder.string()}}).dump()});
    });
    bool added_meanwhile = adding.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    store.release();
    EXPECT_TRUE(added_meanwhile) << "kestrova-cmd waited for the save's secret store";
    auto added = adding.get();
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->exit.code, 0) << added->err;
    auto saved = saving.get();
    secrets::use_store_for_tests(nullptr);
    ASSERT_TRUE(saved) << saved.error();

    Json on_disk = stored();
    EXPECT_EQ(on_disk["folders"], Json({folder.string()}));
    EXPECT_EQ(on_disk["auto_scan"], true);
    EXPECT_TRUE(on_disk["igdb_client_id"].is_null());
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
        {"ps2", "/bin/pcsx2", Json("/bin/pcsx2")},          {"switch", "/bin/ryujinx", Json("/bin/ryujinx")},
        {"android_sdk_path", "/opt/sdk", Json("/opt/sdk")}, {"PS2", "/bin/other", fail("Champ inconnu")},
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
        processes.emplace_back([&runs, w, script] {
            runs[w] = process::run_and_capture({KESTROVA_CMD, "--script", script});
        });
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
