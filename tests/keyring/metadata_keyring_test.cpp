// The enrichment run takes its credentials from the real secret store when the file has none.
#include <gtest/gtest.h>

#include "library.h"
#include "metadata_services.h"
#include "secrets.h"
#include "temp_home.h"
#include "test_app.h"

namespace {

// All three credentials are set in the program's own store while settings.json holds none. One
// enrichment run must then send them to every fake service: the id and secret in the token query,
// the id as the Games client-id header, and the key in the TheGamesDB query.
TEST(KeyringEnrichment, CredentialsComeFromTheVault) {
    TempHome home;
    TestApp app;
    fake::MetadataServices services;
    services.point(app);
    SecretStore& vault = secrets::store();  // the program's own store, so its cache sees these values
    ASSERT_TRUE(vault.set("igdb_client_id", "vault-id"));
    ASSERT_TRUE(vault.set("igdb_client_secret", "vault-secret"));
    ASSERT_TRUE(vault.set("thegamesdb_api_key", "vault-key"));

    auto db = commands::open_db().value();
    auto rom = home.write("games/Kilo.nds", "rom");
    ASSERT_TRUE(library::insert_game_full(db, rom.string(), engines::types::System::Ds, "Kilo", std::nullopt,
                                          std::nullopt, std::nullopt));

    auto result = app.call("enrich_missing_metadata");
    ASSERT_TRUE(result) << result.error();
    // The one game inserted is counted once, as not found rather than failed, and nothing is
    // updated.
    EXPECT_EQ(*result, Json({{"updated", 0}, {"not_found", 1}, {"failed", 0}}));
    auto tokens = services.requests_to(fake::Service::Token);
    // Exactly one token request is expected for the single run.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].target,
              "/oauth2/token?client_id=vault-id&client_secret=vault-secret&grant_type=client_credentials");
    EXPECT_EQ(services.requests_to(fake::Service::Games).at(0).header("client-id"), "vault-id");
    EXPECT_EQ(services.requests_to(fake::Service::TheGamesDb).at(0).target,
              "/v1/Games/ByGameName?apikey=vault-key&name=Kilo&include=boxart&filter%5Bplatform%5D=8");
    // Searching for the shared "vault-" prefix checks that none of the three stored values reached
    // the file.
    EXPECT_EQ(read_file(home.data_dir() / "settings.json").find("vault-"), std::string::npos);

    // These values went into the program-wide store, not a scratch one, so they are removed here.
    for (const char* key : {"igdb_client_id", "igdb_client_secret", "thegamesdb_api_key"}) vault.remove(key);
}

}  // namespace
