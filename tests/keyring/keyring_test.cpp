// Against a real gnome-keyring in a private D-Bus session (see with-keyring).
#include <gtest/gtest.h>

#include "secrets.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"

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

}  // namespace
