// Against a real gnome-keyring in a private D-Bus session (see with-keyring).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "secrets.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"
#include "util/process.h"

namespace {

TEST(Keyring, StatusIsVaultAndLeavesNoProbe) {
    TempHome home;
    TestApp app;
    EXPECT_EQ(*app.call("secrets_status"), "vault");
    KeyringStore fresh;  // a cache of its own asks the service itself
    EXPECT_EQ(fresh.get("probe"), std::nullopt);
}

TEST(Keyring, CredentialsLiveInTheVaultNotInTheFile) {
    TempHome home;
    TestApp app;
    auto file = home.data_dir() / "settings.json";

    // Plain credentials found in the file move to the vault, trimmed, at the first load.
    home.write(file, R"({"igdb_client_id": "client ", "fullscreen": true})");
    auto first = settings::load_settings();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->igdb_client_id, "client ");
    auto on_disk = Json::parse(read_file(file));
    EXPECT_TRUE(on_disk["igdb_client_id"].is_null());
    EXPECT_EQ(on_disk["fullscreen"], true);
    EXPECT_EQ(KeyringStore().get("igdb_client_id"), "client");

    // Saving the three credentials writes nulls and the next read gives the values back.
    Json incoming = *app.call("get_settings");
    incoming["igdb_client_secret"] = "s3cr3t-value";
    incoming["thegamesdb_api_key"] = "tgdb";
    ASSERT_TRUE(app.call("save_settings", {{"settings", incoming}}));
    on_disk = Json::parse(read_file(file));
    for (const char* key : {"igdb_client_id", "igdb_client_secret", "thegamesdb_api_key"})
        EXPECT_TRUE(on_disk[key].is_null()) << key;
    EXPECT_EQ(read_file(file).find("s3cr3t-value"), std::string::npos);
    auto loaded = *app.call("get_settings");
    EXPECT_EQ(loaded["igdb_client_id"], "client");
    EXPECT_EQ(loaded["igdb_client_secret"], "s3cr3t-value");
    EXPECT_EQ(loaded["thegamesdb_api_key"], "tgdb");

    // A credential cleared on the page is deleted from the vault.
    loaded["thegamesdb_api_key"] = nullptr;
    ASSERT_TRUE(app.call("save_settings", {{"settings", loaded}}));
    EXPECT_TRUE((*app.call("get_settings"))["thegamesdb_api_key"].is_null());
    EXPECT_EQ(KeyringStore().get("thegamesdb_api_key"), std::nullopt);
}

// kestrova-cmd run in the keyring's session with `arguments`; `before` comes first on its command
// line.
process::Captured run_cmd_with(const std::vector<std::string>& before, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = before;
    argv.push_back(KESTROVA_CMD);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto run = process::run_and_capture(argv);
    EXPECT_TRUE(run) << run.error();
    return run.value_or(process::Captured{});
}

process::Captured run_cmd(const std::vector<std::string>& before, const std::string& command, const Json& args) {
    return run_cmd_with(before, {command, args.dump()});
}

// A save that settings.json refuses, the way a user's disk refuses it, leaves the secret store as
// it was: what the page shows once the save is refused is what is stored.
TEST(Keyring, ASaveTheFileRefusesLeavesTheStoredCredentials) {
    TempHome home;
    auto file = home.data_dir() / "settings.json";
    const Json old_values = {{"igdb_client_id", "old-client"}, {"thegamesdb_api_key", "old-key"}};
    auto stored = run_cmd({}, "save_settings", {{"settings", old_values}});
    ASSERT_EQ(stored.exit.code, 0) << stored.err;
    const std::string before = read_file(file);

    struct Refusal {
        const char* what;
        std::vector<std::string> before_command;
    } refusals[] = {
        {"a file size limit", {"/usr/bin/prlimit", "--fsize=200"}},
        {"a full disk", {"/usr/bin/env", "LD_PRELOAD=" KESTROVA_FULL_DISK, "KESTROVA_TEST_FREE_BYTES=0"}},
    };
    struct Change {
        const char* what;
        const char* key;
        Json value;
    } changes[] = {
        {"a new IGDB client id", "igdb_client_id", "new-client"},
        {"the TheGamesDB key emptied", "thegamesdb_api_key", nullptr},
    };
    for (const auto& refusal : refusals) {
        for (const auto& change : changes) {
            SCOPED_TRACE(fmt::format("{}, {}", change.what, refusal.what));
            Json args = {{"settings", {{change.key, change.value}, {"fullscreen", true}}},
                         {"fields", {change.key, "fullscreen"}}};
            auto refused = run_cmd(refusal.before_command, "save_settings", args);
            EXPECT_EQ(refused.exit.code, 1) << refused.out;
            EXPECT_EQ(read_file(file), before);
            EXPECT_EQ(KeyringStore().get(change.key), old_values[change.key].get<std::string>());
            auto shown = run_cmd({}, "get_settings", Json::object());
            ASSERT_EQ(shown.exit.code, 0) << shown.err;
            EXPECT_EQ(Json::parse(shown.out)[change.key], old_values[change.key]);
        }
    }
    for (const auto& [key, value] : old_values.items()) KeyringStore().remove(key);
}

// A save that the store accepts but whose file write is refused puts the store back too: with a
// secret left in the file while no store answered, the save writes the file twice, and a second
// write the disk refuses leaves the file and the store as they were. A save accepted leaves both
// holding the new values.
TEST(Keyring, ASaveWritesAllOfItsChangeOrNone) {
    TempHome home;
    auto file = home.data_dir() / "settings.json";
    auto stored = run_cmd({}, "save_settings",
                          {{"settings", {{"igdb_client_id", "old-client"}}}, {"fields", {"igdb_client_id"}}});
    ASSERT_EQ(stored.exit.code, 0) << stored.err;
    auto left_in_file = run_cmd({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=disabled:"}, "save_settings",
                                {{"settings", {{"language", "fr"}, {"igdb_client_secret", "old-secret"}}},
                                 {"fields", {"language", "igdb_client_secret"}}});
    ASSERT_EQ(left_in_file.exit.code, 0) << left_in_file.err;
    const std::string before = read_file(file);
    ASSERT_NE(before.find("old-secret"), std::string::npos);

    auto change_with = [](const std::string& client_id) {
        return Json{{"settings",
                     {{"language", "en"},
                      {"theme", "light"},
                      {"igdb_client_id", client_id},
                      {"igdb_client_secret", "new-secret"}}},
                    {"fields", {"language", "theme", "igdb_client_id", "igdb_client_secret"}}};
    };
    const Json change = change_with("new-client");
    auto script = home.write("save.txt", "save_settings " + change_with(std::string(1'100'000, 'c')).dump());

    struct Refusal {
        const char* what;
        std::vector<std::string> before_command;
        std::vector<std::string> arguments;
        std::string answer;
    } refusals[] = {
        {"a file size limit",
         {"/usr/bin/prlimit", "--fsize=200"},
         {"save_settings", change.dump()},
         "File too large\n"},
        // Room for the first write, not for the second.
        {"a full disk",
         {"/usr/bin/env", "LD_PRELOAD=" KESTROVA_FULL_DISK,
          fmt::format("KESTROVA_TEST_FREE_BYTES={}", before.size() + 100)},
         {"save_settings", change.dump()},
         "No space left on device\n"},
        // Past what a command line may carry: the script gives it.
        {"a record too large",
         {},
         {"--script", script.string()},
         "error \"Réglages trop volumineux : settings.json ne peut dépasser 1 Mio, rien n'a été enregistré\"\n"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        auto refused = run_cmd_with(refusal.before_command, refusal.arguments);
        EXPECT_EQ(refused.out + refused.err, refusal.answer);
        EXPECT_EQ(read_file(file), before);
        EXPECT_EQ(KeyringStore().get("igdb_client_id"), "old-client");
        EXPECT_EQ(KeyringStore().get("igdb_client_secret"), std::nullopt);
    }

    auto accepted = run_cmd({}, "save_settings", change);
    ASSERT_EQ(accepted.exit.code, 0) << accepted.err;
    auto on_disk = Json::parse(read_file(file));
    EXPECT_EQ(on_disk["language"], "en");
    EXPECT_EQ(on_disk["theme"], "light");
    EXPECT_TRUE(on_disk["igdb_client_id"].is_null());
    EXPECT_TRUE(on_disk["igdb_client_secret"].is_null());
    EXPECT_EQ(KeyringStore().get("igdb_client_id"), "new-client");
    EXPECT_EQ(KeyringStore().get("igdb_client_secret"), "new-secret");
    for (const char* key : {"igdb_client_id", "igdb_client_secret"}) KeyringStore().remove(key);
}

// A save killed at any of its renames never loses the credential typed, even where the file
// still holds an older one, left there while no store answered: the next load finds the typed
// one beside the other fields the save changed, or a save that changed nothing.
TEST(Keyring, ASaveKilledAtAnyRenameKeepsTheTypedCredential) {
    TempHome home;
    auto file = home.data_dir() / "settings.json";
    const Json change = {{"settings", {{"theme", "light"}, {"igdb_client_secret", "new-secret"}}},
                         {"fields", {"theme", "igdb_client_secret"}}};
    const std::string renames = "rename,renameat,renameat2";
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(fmt::format("killed at rename {}", nth));
        KeyringStore().remove("igdb_client_secret");
        home.write(file, R"({"theme": "dark", "igdb_client_secret": "old-secret"})");
        auto run = run_cmd_with({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=" + renames, "-e",
                                 fmt::format("inject={}:signal=KILL:when={}", renames, nth)},
                                {"save_settings", change.dump()});
        auto shown = run_cmd({}, "get_settings", Json::object());
        ASSERT_EQ(shown.exit.code, 0) << shown.err;
        Json settings = Json::parse(shown.out);
        if (settings["theme"] == "light")
            EXPECT_EQ(settings["igdb_client_secret"], "new-secret") << "the theme is kept, the credential lost";
        else
            EXPECT_EQ(settings["igdb_client_secret"], "old-secret") << "a save cut short changes nothing";
        if (run.exit.exited_normally) {
            EXPECT_EQ(run.exit.code, 0) << run.err;
            EXPECT_EQ(settings["theme"], "light");
            break;
        }
        ASSERT_LT(nth, 10) << "the save never ends";
    }
    KeyringStore().remove("igdb_client_secret");
}

}  // namespace
