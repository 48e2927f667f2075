// The enrichment run through the command, against local stand-ins of the five services, with the
// credentials in settings.json (no secret store in these tests).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "applog.h"
#include "library.h"
#include "metadata_services.h"
#include "net.h"
#include "temp_home.h"
#include "test_app.h"

namespace fs = std::filesystem;
using engines::types::System;
using fake::Answer;
using fake::Service;

namespace {

// The searched name inside an IGDB query text.
std::string searched(const fake::Request& request) {
    // Returns the text between the first two double quotes of the body. For a body such as `search
    // "Zulu (Japan)"; ...` it returns "Zulu (Japan)". With no quote at all, find gives npos, npos
    // + 1 wraps to 0, and the whole body comes back.
    auto begin = request.body.find('"') + 1;
    return request.body.substr(begin, request.body.find('"', begin) - begin);
}

// Members are built in declaration order, so db is opened only after home, app and services exist.
// Each test gets a fresh home, app and set of services.
struct Enrichment : ::testing::Test {
    TempHome home;
    TestApp app;
    fake::MetadataServices services;
    sqlite::Database db = commands::open_db().value();

    // The credentials written here are the values the token request and the log checks below look
    // for. Any test that needs them missing has to change this file after SetUp.
    void SetUp() override {
        services.point(app);
        home.write(
            home.data_dir() / "settings.json",
            R"({"igdb_client_id":"cid-123","igdb_client_secret":"csecret-456","thegamesdb_api_key":"tkey-789"})");
    }

    // Creates a one-line file under games, inserts it with its file name as title and no other
    // metadata, then reads the id back by path. EXPECT is used instead of ASSERT because gtest
    // allows ASSERT only in functions returning void.
    std::int64_t add(const std::string& file_name, System system = System::Snes) {
        auto path = home.write(fs::path("games") / file_name, "rom");
        EXPECT_TRUE(
            library::insert_game_full(db, path.string(), system, file_name, std::nullopt, std::nullopt, std::nullopt));
        auto id = db.prepare("SELECT id FROM games WHERE path = ?1").value();
        EXPECT_TRUE(id.bind({path.string()}));
        EXPECT_TRUE(id.step().value());
        return id.row().i64(0).value();
    }
    // The assignment text is pasted into the SQL as written; only the id is bound as ?1. A failing
    // update stops the test here.
    void set(std::int64_t id, const std::string& assignment) {
        auto done = db.execute("UPDATE games SET " + assignment + " WHERE id = ?1", {id});
        ASSERT_TRUE(done) << done.error();
    }
    // Unwraps both the query result and the optional row, so asking for a deleted game fails the
    // test instead of returning nothing.
    library::Game game(std::int64_t id) { return library::get_game(db, id).value().value(); }
    Result<Json> run() { return app.call("enrich_missing_metadata"); }
    // Keeps only metadata-progress payloads, in the order the app emitted them.
    std::vector<Json> progress() const {
        std::vector<Json> payloads;
        for (const auto& [name, payload] : app.events())
            if (name == "metadata-progress") payloads.push_back(payload);
        return payloads;
    }
    std::string log() const { return read_file(home.data_dir() / "kestrova.log"); }
    // An address served by the local services under /covers/, used as a cover that the migration
    // can download.
    std::string cover_url(const std::string& name) const { return services.url() + "/covers/" + name; }
};

Json counts(int updated, int not_found, int failed) {
    return Json{{"updated", updated}, {"not_found", not_found}, {"failed", failed}};
}

// Nothing needs a lookup here: two games are already checked, and the others are marked missing or
// hidden. Even so, the run must download web covers of listed games into covers/<id>, and leave
// hidden games and addresses with an uppercase scheme as they are.
TEST_F(Enrichment, EmptyWorkListStillMigratesCovers) {
    auto checked = add("Checked.sfc");
    auto missing = add("Missing.sfc");
    auto hidden = add("Hidden.sfc");
    auto upper = add("Upper.sfc");
    set(checked, "metadata_checked = 1, cover_path = '" + cover_url("checked.png") + "'");
    set(missing, "metadata_checked = 0, missing = 1, cover_path = '" + cover_url("missing.jpg") + "'");
    set(hidden, "metadata_checked = 0, hidden = 1, cover_path = '" + cover_url("hidden.png") + "'");
    set(upper, "metadata_checked = 1, cover_path = 'HTTP://127.0.0.1:9/upper.png'");
    services.on(Service::Image, [](const fake::Request&) { return Answer(200, "image", "image/png"); });

    EXPECT_EQ(run(), counts(0, 0, 0));
    // With no work, exactly one event is sent: the closing one, with total 0 and an empty title.
    EXPECT_EQ(progress(), (std::vector<Json>{{{"done", 0}, {"title", ""}, {"total", 0}}}));
    EXPECT_EQ(game(checked).cover_path, (home.data_dir() / "covers" / (std::to_string(checked) + ".png")).string());
    // missing.jpg is stored as <id>.png, so the extension follows the answer's image/png type, not
    // the address.
    EXPECT_EQ(game(missing).cover_path, (home.data_dir() / "covers" / (std::to_string(missing) + ".png")).string());
    EXPECT_EQ(game(hidden).cover_path, cover_url("hidden.png"));
    EXPECT_EQ(game(upper).cover_path, "HTTP://127.0.0.1:9/upper.png");
    // Only checked and missing are fetched. Neither hidden nor the port-9 address gets a request.
    EXPECT_EQ(services.requests_to(Service::Image).size(), 2u);
    EXPECT_EQ(read_file(*game(checked).cover_path), "image");
}

// Three games, one per outcome: Alpha is found by IGDB, Beta is found nowhere, and Gamma gets
// errors.
TEST_F(Enrichment, WritesWhatTheFirstProviderKnowsAndCountsEachGame) {
    auto found = add("Alpha Quest (USA).sfc");
    auto unknown = add("Beta.sfc");
    auto failing = add("Gamma.sfc");
    set(found, "year = 1990, genres = 'Old', developer = 'Old Dev', summary = 'Old text'");
    services.on(Service::Games, [](const fake::Request& request) {
        if (searched(request) == "Gamma") return Answer(503);
        // An empty array means "no such game", which makes the run move on to the next name or
        // provider.
        if (searched(request) != "Alpha Quest (USA)") return Answer(200, "[]");
        // first_release_date is in Unix seconds. 1500000000 / 31557600 s per year is about 47.5
        // years after 1970, which gives year 2017.
        return Answer(200, R"([{"name":"Alpha Quest","cover":{"image_id":"alpha"},"first_release_date":1500000000,
                               "genres":[{"name":"Adventure"}],"summary":"New text"}])");
    });
    // Gamma gets 403 from libretro, and every other name gets 404. So only Gamma ends with an
    // error from this last provider.
    services.on(Service::Libretro, [](const fake::Request& request) {
        return Answer(request.path.find("Gamma") != std::string::npos ? 403 : 404, "", "text/html");
    });
    services.on(Service::Image, [](const fake::Request&) { return Answer(200, "jpeg", "image/jpeg"); });

    // One of each: Alpha is updated, Beta is not found, Gamma failed.
    EXPECT_EQ(run(), counts(1, 1, 1));

    auto alpha = game(found);
    // Fields present in the answer replace the stored ones: title, year, genres, summary.
    EXPECT_EQ(alpha.title, "Alpha Quest");
    EXPECT_EQ(alpha.cover_path, (home.data_dir() / "covers" / (std::to_string(found) + ".jpg")).string());
    EXPECT_EQ(alpha.year, 2017);
    EXPECT_EQ(alpha.genres, "Adventure");
    EXPECT_EQ(alpha.developer, "Old Dev");  // absent in the answer: the stored value stays
    EXPECT_EQ(alpha.summary, "New text");
    EXPECT_TRUE(alpha.metadata_checked);
    // The IGDB cover address is built from image_id with the t_cover_big size and a .jpg name.
    EXPECT_EQ(services.requests_to(Service::Image).at(0).path, "/igdb/image/upload/t_cover_big/alpha.jpg");

    auto beta = game(unknown);
    // Even a game found nowhere loses its extension and region-free file name stays as title, and
    // is marked checked so later runs skip it.
    EXPECT_EQ(beta.title, "Beta");
    EXPECT_TRUE(beta.metadata_checked);
    EXPECT_EQ(beta.cover_path, std::nullopt);

    auto gamma = game(failing);
    // A failed game gets no write at all: its title keeps the extension and it stays in the work
    // list.
    EXPECT_FALSE(gamma.metadata_checked);
    EXPECT_EQ(gamma.title, "Gamma.sfc");
    // The last error is libretro's: IGDB failed first, TheGamesDB knew nothing.
    EXPECT_NE(log().find("[WARN] Métadonnées « Gamma.sfc » : Libretro: HTTP 403 Forbidden\n"), std::string::npos)
        << log();
    EXPECT_EQ(log().find("IGDB"), std::string::npos) << log();

    // One event before each game, with the count done so far and that game's file name, then a
    // closing event with done equal to total and an empty title.
    EXPECT_EQ(progress(), (std::vector<Json>{{{"done", 0}, {"title", "Alpha Quest (USA).sfc"}, {"total", 3}},
                                             {{"done", 1}, {"title", "Beta.sfc"}, {"total", 3}},
                                             {{"done", 2}, {"title", "Gamma.sfc"}, {"total", 3}},
                                             {{"done", 3}, {"title", ""}, {"total", 3}}}));
    // Checks the exact serialized text, keys included, not only an equal object.
    EXPECT_EQ(jsonutil::compact(progress()[0]), R"({"done":0,"title":"Alpha Quest (USA).sfc","total":3})");

    // Only the failed game is searched again.
    services.clear();
    // Alpha and Beta are checked now, so the second run searches Gamma alone, and it fails again.
    EXPECT_EQ(run(), counts(0, 0, 1));
    for (const auto& request : services.requests_to(Service::Games)) EXPECT_EQ(searched(request), "Gamma");
}

// No handlers are set, so every provider's default answer finds nothing. The recorded requests
// show the whole search order.
TEST_F(Enrichment, AsksEachProviderUnderEachNameInOrder) {
    add("Super Game (Europe).sfc");
    EXPECT_EQ(run(), counts(0, 1, 0));
    std::vector<std::string> asked;
    for (const auto& request : services.requests()) {
        // Services are told apart by path, while target keeps the query string. TheGamesDB's
        // search is read from name= onward, and libretro's from the last path segment.
        switch (fake::MetadataServices::service_of(request.path)) {
            case Service::Token: asked.push_back("token"); break;
            case Service::Games: asked.push_back("igdb " + searched(request)); break;
            case Service::TheGamesDb:
                asked.push_back("tgdb " + request.target.substr(request.target.find("name=")));
                break;
            case Service::Libretro:
                asked.push_back("libretro " + request.target.substr(request.target.rfind('/') + 1));
                break;
            case Service::Image: asked.push_back("image"); break;
        }
    }
    // The names tried are the full stem, then the stem without its parenthesized region. IGDB gets
    // both first, then TheGamesDB with form encoding (+ and %28/%29), then libretro with %20 and
    // raw parentheses. The token is fetched once, before the first IGDB search.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "token",
                         "igdb Super Game (Europe)",
                         "igdb Super Game (Europe)",
                         "igdb Super Game",
                         "igdb Super Game",
                         "tgdb name=Super+Game+%28Europe%29&include=boxart",
                         "tgdb name=Super+Game&include=boxart",
                         "libretro Super%20Game%20(Europe).png",
                         "libretro Super%20Game.png",
                     }));
    // The settings credentials go in the token request's query string.
    EXPECT_EQ(services.requests_to(Service::Token).at(0).target,
              "/oauth2/token?client_id=cid-123&client_secret=csecret-456&grant_type=client_credentials");
}

// IGDB errors, TheGamesDB answers with a title only. The game counts as updated, and the earlier
// error is neither logged nor counted.
TEST_F(Enrichment, AnErrorGivesWayToALaterProvider) {
    auto id = add("Delta.sfc");
    set(id, "title_locked = 1, title = 'My Delta', cover_path = '/my/own.png'");
    services.on(Service::Games, [](const fake::Request&) { return Answer(500); });
    services.on(Service::TheGamesDb, [](const fake::Request&) {
        return Answer(200, R"({"data":{"games":[{"id":4,"game_title":"Delta Official"}]}})");
    });
    EXPECT_EQ(run(), counts(1, 0, 0));
    auto delta = game(id);
    // title_locked keeps a hand-set title even when a provider offers another.
    EXPECT_EQ(delta.title, "My Delta");          // a title given by hand stays
    EXPECT_EQ(delta.cover_path, "/my/own.png");  // no cover in the answer: the imported one stays
    EXPECT_TRUE(delta.metadata_checked);
    EXPECT_EQ(log(), "");
    // Once TheGamesDB has answered, libretro is not asked.
    EXPECT_TRUE(services.requests_to(Service::Libretro).empty());
}

// A boxart address is base_url.large plus the filename of the front image listed under the game's
// id. Here base_url uses the file scheme.
TEST_F(Enrichment, ACoverAddressThatIsNotOnTheWebIsNeitherFetchedNorStored) {
    auto id = add("Hotel.sfc");
    auto secret = home.write("private/secret.png", "private");
    services.on(Service::TheGamesDb, [&](const fake::Request&) {
        return Answer(
            200,
            R"({"data":{"games":[{"id":1,"game_title":"Hotel"}]},"include":{"boxart":{"base_url":{"large":"file://)" +
                secret.parent_path().string() + R"(/"},"data":{"1":[{"side":"front","filename":"secret.png"}]}}}})");
    });
    // The title match still counts as an update. Only the cover is dropped, and no covers
    // directory is even created.
    EXPECT_EQ(run(), counts(1, 0, 0));
    EXPECT_EQ(game(id).cover_path, std::nullopt);
    EXPECT_FALSE(fs::exists(home.data_dir() / "covers"));
}

TEST_F(Enrichment, AFailedCoverDownloadKeepsTheAddressForTheNextRun) {
    auto id = add("Echo.sfc");
    // Libretro answers every request with 200 image/png, while the image service answers 503, so
    // the first download fails.
    services.on(Service::Libretro, [](const fake::Request&) { return Answer(200, "", "image/png"); });
    services.on(Service::Image, [](const fake::Request&) { return Answer(503); });
    EXPECT_EQ(run(), counts(1, 0, 0));
    // The address libretro's folder for Snes with %20 encoding and the game's stem plus .png.
    const std::string address =
        services.url() + "/Nintendo%20-%20Super%20Nintendo%20Entertainment%20System/Named_Boxarts/Echo.png";
    EXPECT_EQ(game(id).cover_path, address);
    EXPECT_EQ(game(id).title, "Echo");

    services.on(Service::Image, [](const fake::Request&) { return Answer(200, "png!", "image/png"); });
    // Only a GET gets an image. Any other method gets 500, which would show up as a failure if the
    // checked game were looked up again.
    services.on(Service::Libretro, [](const fake::Request& request) {
        if (request.method == "GET") return Answer(200, "png!", "image/png");
        return Answer(500);  // the game is checked: not asked again
    });
    // The work list is empty, yet the kept address is downloaded and replaced by the local file.
    EXPECT_EQ(run(), counts(0, 0, 0));
    EXPECT_EQ(game(id).cover_path, (home.data_dir() / "covers" / (std::to_string(id) + ".png")).string());
}

// 'SNES' stored as text is not a system the run knows. The game is counted in the total and
// announced, but gets no request and no result.
TEST_F(Enrichment, AnUnknownSystemIsSkippedButStaysInTheWorkList) {
    auto id = add("Foxtrot.sfc");
    set(id, "system = 'SNES'");
    for (int round = 0; round < 2; ++round) EXPECT_EQ(run(), counts(0, 0, 0));
    // Each of the two runs sends two events: one for the game and a closing one.
    EXPECT_EQ(progress().size(), 4u);
    EXPECT_EQ(progress()[2], Json({{"done", 0}, {"title", "Foxtrot.sfc"}, {"total", 1}}));
    EXPECT_FALSE(game(id).metadata_checked);
    EXPECT_TRUE(services.requests().empty());
}

TEST_F(Enrichment, ADatabaseErrorEndsTheRunAndKeepsEarlierGames) {
    auto first = add("A1.sfc");
    auto second = add("B2.sfc");
    auto third = add("C3.sfc");
    // The trigger is created through a second connection and lives in the schema, so it also
    // refuses the writes made by the command's own connection.
    auto other = commands::open_db().value();
    ASSERT_TRUE(other.exec_batch("CREATE TRIGGER refuse BEFORE UPDATE ON games WHEN NEW.id = " +
                                 std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'écriture refusée'); END;"));
    auto answer = run();
    // The run returns the trigger's message as its error instead of counts.
    EXPECT_EQ(answer, fail("écriture refusée"));
    EXPECT_TRUE(game(first).metadata_checked);
    EXPECT_EQ(game(first).title, "A1");
    EXPECT_FALSE(game(third).metadata_checked);  // nothing after the refused write is written
    // done never reaches total in any event, so no closing event was sent after the error.
    for (const auto& event : progress()) EXPECT_NE(event["done"], event["total"]) << event;  // no final event
}

// Each game gets a different faulty answer. The failures must stay with that game, and the run
// must go on with the rest.
TEST_F(Enrichment, BadAnswersFailOnlyTheirOwnGame) {
    std::map<std::string, std::int64_t> ids;
    for (const char* name : {"Html.sfc", "Truncated.sfc", "Huge.sfc", "NotImage.sfc", "Redirect.sfc", "Vanished.sfc"})
        ids[name] = add(name);
    // Double quotes, a backslash and non-ASCII bytes, to check how names are put into the query
    // text.
    const std::string odd = "Say \"Hi\" \\ \xF0\x9F\x8E\xAE.sfc";
    ids[odd] = add(odd);
    const std::string url = services.url();
    services.on(Service::Games, [&](const fake::Request& request) {
        std::string name = searched(request);
        if (name == "Html") return Answer(200, "<!doctype html><p>maintenance", "text/html");
        if (name == "Truncated") return Answer(200, R"([{"name":"Trunc)");
        // 50u << 20 is 52,428,800 spaces before the bracket. The reply-size limit must reject
        // this, with the message from net::reply_too_large().
        if (name == "Huge") return Answer(200, std::string(50u << 20, ' ') + "[");
        if (name == "Vanished") {
            // Deletes the row and its file from another connection while the search is still
            // waiting for its answer.
            auto own = commands::open_db().value();  // the game goes away while it is being searched
            EXPECT_TRUE(own.execute("DELETE FROM games WHERE id = ?1", {ids["Vanished.sfc"]}));
            fs::remove(home.root() / "games" / "Vanished.sfc");
        }
        return Answer(200, R"([{"name":")" + name + R"( Found","cover":{"image_id":")" + name + R"("}}])");
    });
    services.on(Service::Image, [&](const fake::Request& request) {
        if (request.path.find("NotImage") != std::string::npos) return Answer(200, "<html>", "text/html");
        // A redirect to a file address must not be followed.
        if (request.path.find("Redirect") != std::string::npos)
            return Answer(302, "", "text/plain", "file:///etc/hostname");
        return Answer(200, "jpg", "image/jpeg");
    });

    // Html, Truncated and Huge fail. NotImage, Redirect, Vanished and the odd name make the four
    // updates.
    EXPECT_EQ(run(), counts(4, 0, 3));

    for (const char* name : {"Html.sfc", "Truncated.sfc", "Huge.sfc"}) {
        EXPECT_FALSE(game(ids[name]).metadata_checked) << name;
        EXPECT_NE(log().find(std::string("Métadonnées « ") + name + " » : "), std::string::npos) << name;
    }
    EXPECT_NE(log().find("Métadonnées « Huge.sfc » : " + net::reply_too_large()), std::string::npos);
    // When a download is refused, the web address is stored, as in the failed-download test.
    EXPECT_EQ(game(ids["NotImage.sfc"]).cover_path, url + "/igdb/image/upload/t_cover_big/NotImage.jpg");
    EXPECT_EQ(game(ids["Redirect.sfc"]).cover_path, url + "/igdb/image/upload/t_cover_big/Redirect.jpg");
    EXPECT_EQ(game(ids[odd]).title, "Say Hi  \xF0\x9F\x8E\xAE Found");  // searched without quotes and backslashes
    EXPECT_TRUE(game(ids[odd]).metadata_checked);
    EXPECT_EQ(library::get_game(db, ids["Vanished.sfc"]).value(), std::nullopt);
    // Neither the settings credentials nor the access token value may appear in any log line.
    for (const char* secret : {"cid-123", "csecret-456", "tkey-789", "tok-1"})
        EXPECT_EQ(log().find(secret), std::string::npos);
}

// Runs the command-line program with every service endpoint pointed at the local services, and
// compares its standard output.
TEST_F(Enrichment, RunsFromTheTerminalHarness) {
    add("Zulu (Japan).sfc");
    services.on(Service::Games, [](const fake::Request& request) {
        return Answer(200, fake::igdb_games({searched(request) == "Zulu (Japan)" ? "Zulu" : "?"}));
    });
    std::string out = (home.root() / "out.txt").string();
    std::string command = std::string(KESTROVA_CMD);
    for (const char* name : {"twitch", "igdb", "igdb_images", "thegamesdb", "libretro"})
        command += std::string(" --endpoint ") + name + "=" + services.url();
    command += " enrich_missing_metadata >'" + out + "'";
    int status = std::system(command.c_str());
    // WEXITSTATUS comes from sys/wait.h and takes the exit code out of the status std::system
    // returns.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Each event is printed as "event <name> <compact JSON>", then the result object on the last
    // line.
    EXPECT_EQ(read_file(out),
              "event metadata-progress {\"done\":0,\"title\":\"Zulu (Japan).sfc\",\"total\":1}\n"
              "event metadata-progress {\"done\":1,\"title\":\"\",\"total\":1}\n"
              "{\"updated\":1,\"not_found\":0,\"failed\":0}\n");
}

TEST_F(Enrichment, SetupErrorsEndTheCommandBeforeAnyRequest) {
    add("Game.sfc");
    fs::remove(home.data_dir() / "settings.json");
    // A directory in place of settings.json makes the read fail, not merely find no keys.
    fs::create_directories(home.data_dir() / "settings.json");  // a file that cannot be read
    auto answer = run();
    // The command fails before the first progress event and before any request.
    EXPECT_FALSE(answer);
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(services.requests().empty());
}

}  // namespace
