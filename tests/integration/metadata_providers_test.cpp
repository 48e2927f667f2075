// The three metadata providers against local stand-ins of their services: the exact requests they
// send and what each kind of answer becomes (a record, nothing, or an error).
#include <gtest/gtest.h>

#include "metadata/igdb.h"
#include "metadata/libretro.h"
#include "metadata/thegamesdb.h"
#include "metadata_services.h"
#include "net.h"

using engines::types::System;
using fake::Answer;
using fake::Service;
using metadata::FetchResult;
using metadata::GameMetadata;

namespace {

// The fields clause each IGDB games query carries between the search term and the platform filter;
// the tests splice it into the bodies they expect.
constexpr std::string_view FIELDS =
    "; fields name,cover.image_id,first_release_date,summary,genres.name,involved_companies.developer,"
    "involved_companies.company.name;";

// services is declared first so its url() exists when provider is built. The same base serves the
// token and API requests, and "/img" is appended for cover images. The default credentials are the
// strings the error tests search for.
struct Igdb {
    fake::MetadataServices services;
    metadata::IgdbProvider provider;

    explicit Igdb(std::optional<std::string> id = "client-id", std::optional<std::string> secret = "client-secret")
        : provider(std::move(id), std::move(secret), {services.url(), services.url(), services.url() + "/img"}) {}
};

// Collects the request bodies in the order the requests were sent.
std::vector<std::string> bodies(const std::vector<fake::Request>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.body);
    return out;
}

// The credentials are trimmed, so "  client id\t" is sent as "client id". In the token query
// string, space becomes + and &, = and + are percent-encoded. The body is empty and has no content
// type.
TEST(IgdbProvider, SendsTheTokenAndGamesRequests) {
    Igdb igdb("  client id\t", " s3cret&=+ ");
    igdb.services.on(Service::Games, [](const fake::Request&) {
        return Answer(200, R"([{"name":"Found","cover":{"image_id":"co42"},"first_release_date":978307200,
                              "summary":"Text","genres":[{"name":"Platform"},{"name":"Puzzle"}],
                              "involved_companies":[{"developer":true,"company":{"name":"Studio"}}]}])");
    });

    auto found = igdb.provider.fetch("Block \"Drop\" \\ \xF0\x9F\x8E\xAE", System::Gb);
    ASSERT_TRUE(found) << found.error();
    // The cover URL joins the image base, a fixed path and the image_id. Genre names are joined
    // with ", ", and the developer comes from the company flagged developer.
    GameMetadata expected{
        "Found",  2001,  igdb.services.url() + "/img/igdb/image/upload/t_cover_big/co42.jpg", "Platform, Puzzle",
        "Studio", "Text"};
    EXPECT_EQ(*found, expected);

    auto requests = igdb.services.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& token = requests[0];
    EXPECT_EQ(token.method, "POST");
    EXPECT_EQ(token.target,
              "/oauth2/token?client_id=client+id&client_secret=s3cret%26%3D%2B&grant_type=client_credentials");
    EXPECT_EQ(token.body, "");
    EXPECT_FALSE(token.has_header("content-type"));

    const auto& games = requests[1];
    EXPECT_EQ(games.method, "POST");
    EXPECT_EQ(games.target, "/v4/games");
    EXPECT_EQ(games.header("client-id"), "client id");
    EXPECT_EQ(games.header("authorization"), "Bearer tok-1");
    EXPECT_FALSE(games.has_header("content-type"));
    EXPECT_EQ(games.body,
              "search \"Block Drop  \xF0\x9F\x8E\xAE\"" + std::string(FIELDS) + " where platforms = (33,22); limit 1;");

    // The token is kept for the provider's life.
    igdb.services.clear();
    ASSERT_TRUE(igdb.provider.fetch("Other", System::Ps2));
    ASSERT_EQ(igdb.services.requests().size(), 1u);
    EXPECT_EQ(igdb.services.requests()[0].body,
              "search \"Other\"" + std::string(FIELDS) + " where platforms = (8); limit 1;");
}

// A missing, empty or blank id or secret makes fetch answer nothing without sending any request.
TEST(IgdbProvider, WithoutCredentialsAnswersNothingAndSendsNothing) {
    struct Case {
        std::optional<std::string> id, secret;
    } cases[] = {
        {std::nullopt, "secret"}, {"id", std::nullopt}, {"id", " \t "}, {"", "secret"}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        Igdb igdb(c.id, c.secret);
        EXPECT_EQ(igdb.provider.fetch("Game", System::Ds), FetchResult(std::nullopt));
        EXPECT_TRUE(igdb.services.requests().empty());
    }
}

// 5xx and 429 are errors and stop after one games request. 404, 403 and 302 count as no result, so
// a second pass is still sent.
TEST(IgdbProvider, StatusesOfTheGamesRequest) {
    struct Case {
        int status;
        FetchResult expected;
        std::size_t games_requests;
    } cases[] = {
        {503, fail("IGDB: HTTP 503 Service Unavailable"), 1},  // no second pass after an error
        {500, fail("IGDB: HTTP 500 Internal Server Error"), 1},
        {429, fail("IGDB: HTTP 429 Too Many Requests"), 1},
        {404, std::nullopt, 2},
        {403, std::nullopt, 2},
        {302, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        Igdb igdb;
        igdb.services.on(Service::Games, [&](const fake::Request&) { return Answer(c.status, "[]"); });
        EXPECT_EQ(igdb.provider.fetch("Game", System::Ds), c.expected) << c.status;
        EXPECT_EQ(igdb.services.requests_to(Service::Games).size(), c.games_requests) << c.status;
    }
}

// One token serves both passes: the first query filters on the system's platforms, and the second
// drops the where clause.
TEST(IgdbProvider, EmptyResultsInBothPassesAskOnceWithAndOnceWithoutPlatforms) {
    Igdb igdb;
    EXPECT_EQ(igdb.provider.fetch("Nothing", System::GamecubeWii), FetchResult(std::nullopt));
    EXPECT_EQ(igdb.services.requests_to(Service::Token).size(), 1u);
    EXPECT_EQ(bodies(igdb.services.requests_to(Service::Games)),
              (std::vector<std::string>{"search \"Nothing\"" + std::string(FIELDS) +
                                            " where platforms = (21,5); limit 1;",
                                        "search \"Nothing\"" + std::string(FIELDS) + " limit 1;"}));
}

// The first two games requests get 401. The provider renews the token once and retries, then gives
// up the platform pass after the second 401. The pass without platforms then runs with tok-2 and
// finds nothing.
TEST(IgdbProvider, A401RenewsTheTokenOnceThenGivesUpThePass) {
    Igdb igdb;
    int tokens = 0, games = 0;
    igdb.services.on(Service::Token, [&](const fake::Request&) {
        return Answer(200, R"({"access_token":"tok-)" + std::to_string(++tokens) + "\"}");
    });
    igdb.services.on(Service::Games, [&](const fake::Request&) { return Answer(++games <= 2 ? 401 : 200, "[]"); });

    EXPECT_EQ(igdb.provider.fetch("Game", System::Ds), FetchResult(std::nullopt));
    std::vector<std::string> seen;
    for (const auto& r : igdb.services.requests())
        seen.push_back(r.path == "/oauth2/token" ? "token" : r.header("authorization"));
    EXPECT_EQ(seen, (std::vector<std::string>{"token", "Bearer tok-1", "token", "Bearer tok-2", "Bearer tok-2"}));
}

// A refused token request gives an error and caches nothing, so the second fetch asks for a token
// again. No games request is ever sent.
TEST(IgdbProvider, RefusedCredentialsAreAnErrorAndNothingIsCached) {
    Igdb igdb;
    igdb.services.on(Service::Token,
                     [](const fake::Request&) { return Answer(400, R"({"message":"invalid client"})"); });
    auto expected = FetchResult(fail("IGDB/Twitch : identifiants refusés (HTTP 400 Bad Request)"));
    EXPECT_EQ(igdb.provider.fetch("Game", System::Ds), expected);
    EXPECT_EQ(igdb.provider.fetch("Game", System::Ds), expected);
    EXPECT_EQ(igdb.services.requests_to(Service::Token).size(), 2u);
    EXPECT_TRUE(igdb.services.requests_to(Service::Games).empty());
}

// Each reply that cannot be decoded (HTML, cut JSON, a bare string, a null genres list, a token
// reply without access_token or cut short) must give an error. That error must not hold either
// credential or the token, even when the reply echoes them.
TEST(IgdbProvider, UndecodableRepliesAreErrorsThatCarryNoSecret) {
    struct Case {
        Service service;
        Answer answer;
    } cases[] = {
        {Service::Games, Answer(200, "<html><body>Bad gateway</body></html>", "text/html")},
        {Service::Games, Answer(200, R"([{"name":"Cut)")},
        {Service::Games, Answer(200, R"("client-id client-secret tok-1)")},  // an echo of what was sent
        {Service::Games, Answer(200, R"([{"name":"G","genres":null}])")},
        {Service::Token, Answer(200, R"({"token":"x"})")},
        {Service::Token, Answer(200, R"({"access_token":"client-secret-)")},
    };
    for (const auto& c : cases) {
        Igdb igdb;
        igdb.services.on(c.service, [&](const fake::Request&) { return c.answer; });
        auto answer = igdb.provider.fetch("Game", System::Ds);
        ASSERT_FALSE(answer) << c.answer.body;
        for (const char* secret : {"client-id", "client-secret", "tok-1"})
            EXPECT_EQ(answer.error().find(secret), std::string::npos) << answer.error();
    }
}

// developer must be a boolean, so a string there fails decoding and the message quotes it. When
// that value equals the one-letter client id, it shows as ***. The value yes, and the rest of the
// message, stay as they are.
TEST(IgdbProvider, AShortCredentialIsMaskedOnlyWhereItStands) {
    Igdb igdb("c", "z");
    igdb.services.on(Service::Games, [](const fake::Request& request) {
        bool echo = request.body.find("Echo") != std::string::npos;
        return Answer(200, std::string(R"([{"name":"G","involved_companies":[{"developer":")") + (echo ? "c" : "yes") +
                               "\"}]}]");
    });
    auto plain = igdb.provider.fetch("Game", System::Ds);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), R"(invalid type: string "yes", expected a boolean)");
    auto echo = igdb.provider.fetch("Echo", System::Ds);
    ASSERT_FALSE(echo);
    EXPECT_EQ(echo.error(), R"(invalid type: string "***", expected a boolean)");
}

// The body is MAX_REPLY_BYTES spaces plus two brackets, two bytes past the cap. Whichever endpoint
// sends it, the matching provider answers the reply_too_large error.
TEST(MetadataReplies, RepliesPastTheCapAreErrors) {
    const std::string huge = "[" + std::string(net::MAX_REPLY_BYTES, ' ') + "]";
    for (Service service : {Service::Token, Service::Games, Service::TheGamesDb}) {
        fake::MetadataServices services;
        services.on(service, [&](const fake::Request&) { return Answer(200, huge); });
        metadata::IgdbProvider igdb("id", "secret", {services.url(), services.url(), services.url()});
        metadata::TheGamesDbProvider tgdb("key", services.url());
        // The cast to the base class gives both branches of the conditional one type, so either
        // provider can be tested through one reference.
        auto& provider = service == Service::TheGamesDb ? static_cast<metadata::MetadataProvider&>(tgdb) : igdb;
        EXPECT_EQ(provider.fetch("Game", System::Ds), FetchResult(fail(net::reply_too_large())))
            << static_cast<int>(service);
    }
}

struct TheGamesDb {
    fake::MetadataServices services;
    metadata::TheGamesDbProvider provider;
    // The default key has surrounding spaces to show it is trimmed: the query carries
    // apikey=key-1.
    explicit TheGamesDb(std::optional<std::string> key = " key-1 ") : provider(std::move(key), services.url()) {}
};

// One GET per fetch. In the name, space becomes +, and quote, &, % and non-ASCII bytes are
// percent-encoded. The platform filter's brackets and comma are encoded too. Ps2 and Atari2600 get
// no filter at all.
TEST(TheGamesDbProvider, SendsOneSearchWithThePlatformFilterWhereTheSystemHasOne) {
    struct Case {
        System system;
        std::string filter;
    } cases[] = {
        {System::GamecubeWii, "&filter%5Bplatform%5D=2%2C9"},
        {System::Ds, "&filter%5Bplatform%5D=8"},
        {System::Switch, "&filter%5Bplatform%5D=4971"},
        {System::Ps2, ""},
        {System::Atari2600, ""},
    };
    for (const auto& c : cases) {
        TheGamesDb tgdb;
        EXPECT_EQ(tgdb.provider.fetch("Say \"Hi\" & \xC3\xA9 100%", c.system), FetchResult(std::nullopt));
        auto requests = tgdb.services.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target,
                  "/v1/Games/ByGameName?apikey=key-1&name=Say+%22Hi%22+%26+%C3%A9+100%25&include=boxart" + c.filter);
    }
}

// A 200 with a hit gives the service's title and a cover from the large base_url plus the front
// image's filename. 401, 403 and 404 give nothing even with a hit body, while 429 and 502 are
// errors. An empty expected marks cases where only an error is expected, and its text must not
// contain the key.
TEST(TheGamesDbProvider, AnswersByStatus) {
    const std::string hit =
        R"({"data":{"games":[{"id":1,"game_title":"Their Title"}]},"include":{"boxart":{"base_url":{"large":"https://cdn/l/"},"data":{"1":[{"side":"front","filename":"f.jpg"}]}}}})";
    GameMetadata found;
    found.title = "Their Title";
    found.cover_url = "https://cdn/l/f.jpg";
    struct Case {
        Answer answer;
        std::optional<FetchResult> expected;  // nothing: only an error is expected
    } cases[] = {
        {Answer(200, hit), FetchResult(found)},
        {Answer(401, hit), FetchResult(std::nullopt)},
        {Answer(403, hit), FetchResult(std::nullopt)},
        {Answer(404, hit), FetchResult(std::nullopt)},
        {Answer(429, hit), FetchResult(fail("TheGamesDB: HTTP 429 Too Many Requests"))},
        {Answer(502, hit), FetchResult(fail("TheGamesDB: HTTP 502 Bad Gateway"))},
        {Answer(200, "<html></html>", "text/html"), std::nullopt},
        {Answer(200, hit.substr(0, 40)), std::nullopt},
    };
    for (const auto& c : cases) {
        TheGamesDb tgdb;
        tgdb.services.on(Service::TheGamesDb, [&](const fake::Request&) { return c.answer; });
        auto answer = tgdb.provider.fetch("Asked Title", System::Ds);
        if (c.expected) {
            EXPECT_EQ(answer, *c.expected) << c.answer.status << " " << c.answer.body;
        } else {
            ASSERT_FALSE(answer) << c.answer.body;
            EXPECT_EQ(answer.error().find("key-1"), std::string::npos);
        }
    }
}

// A missing or blank key answers nothing and sends no request.
TEST(TheGamesDbProvider, WithoutKeyAnswersNothingAndSendsNothing) {
    for (auto key : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        TheGamesDb tgdb(key);
        EXPECT_EQ(tgdb.provider.fetch("Game", System::Ds), FetchResult(std::nullopt));
        EXPECT_TRUE(tgdb.services.requests().empty());
    }
}

// A HEAD request is answered 200 with an image type. The folder is the system's name, and the file
// is the full title with spaces as %20 and .png appended. The returned title drops the " (USA)"
// suffix, while the file name keeps it.
TEST(LibretroProvider, ProbesTheThumbnailWithHead) {
    fake::MetadataServices services;
    metadata::LibretroProvider provider(services.url());
    services.on(Service::Libretro, [](const fake::Request&) { return Answer(200, "", "image/png"); });

    auto found = provider.fetch("Super Game (USA)", System::Snes);
    const std::string path =
        "/Nintendo%20-%20Super%20Nintendo%20Entertainment%20System/Named_Boxarts/Super%20Game%20(USA).png";
    GameMetadata expected;
    expected.title = "Super Game";
    expected.cover_url = services.url() + path;
    EXPECT_EQ(found, FetchResult(expected));
    auto requests = services.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].target, path);

    // Systems the server has no folder for are not asked.
    for (System system : {System::Switch, System::Ps4, System::Ps5})
        EXPECT_EQ(provider.fetch("Game", system), FetchResult(std::nullopt));
    EXPECT_EQ(services.requests().size(), 1u);
}

// Only 404 means nothing; every other status shown, 403 and 410 included, is an error. In the file
// name, "/" and ":" become "_": "Red/Blue: Part 2" is asked as Red_Blue_%20Part%202.png.
TEST(LibretroProvider, AnswersByStatus) {
    struct Case {
        int status;
        FetchResult expected;
    } cases[] = {
        {404, std::nullopt},
        {403, fail("Libretro: HTTP 403 Forbidden")},
        {429, fail("Libretro: HTTP 429 Too Many Requests")},
        {500, fail("Libretro: HTTP 500 Internal Server Error")},
        {410, fail("Libretro: HTTP 410 Gone")},
    };
    for (const auto& c : cases) {
        fake::MetadataServices services;
        services.on(Service::Libretro, [&](const fake::Request&) { return Answer(c.status, "", "text/html"); });
        metadata::LibretroProvider provider(services.url());
        EXPECT_EQ(provider.fetch("Red/Blue: Part 2", System::Gba), c.expected) << c.status;
        ASSERT_EQ(services.requests().size(), 1u);
        EXPECT_EQ(services.requests()[0].target,
                  "/Nintendo%20-%20Game%20Boy%20Advance/Named_Boxarts/Red_Blue_%20Part%202.png");
    }
}

TEST(LibretroProvider, AnUnreachableServerIsAnError) {
    // A local address where no server is expected to answer, so the connection itself fails and
    // the error text must not be empty.
    metadata::LibretroProvider provider("http://127.0.0.1:9");
    auto answer = provider.fetch("Game", System::Nes);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().empty());
}

}  // namespace
