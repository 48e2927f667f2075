// The pure parts of the metadata providers: the encodings they send and the replies they read.
#include <gtest/gtest.h>

#include "covers.h"
#include "metadata/enrichment.h"
#include "metadata/igdb.h"
#include "metadata/libretro.h"
#include "metadata/provider.h"
#include "metadata/thegamesdb.h"
#include "metadata/url_encoding.h"

namespace {

using metadata::GameMetadata;

// Builds the expected metadata of a reply that yields only a title and possibly a cover; every
// other field keeps its default.
GameMetadata titled(std::string title, std::optional<std::string> cover = std::nullopt) {
    GameMetadata metadata;
    metadata.title = std::move(title);
    metadata.cover_url = std::move(cover);
    return metadata;
}

// Form encoding turns spaces into '+' and percent-encodes every byte except letters, digits and
// *-._, including '~' and each byte of a multi-byte character. An empty value still gives its key
// and '='.
TEST(MetadataEncoding, FormPairsAndPathSegments) {
    EXPECT_EQ(metadata::form_urlencoded({{"filter[platform]", "2,9"}, {"name", "Red & Blue: 100% \"x\"~"}}),
              "filter%5Bplatform%5D=2%2C9&name=Red+%26+Blue%3A+100%25+%22x%22%7E");
    EXPECT_EQ(metadata::form_urlencoded({{"a", "*-._AZaz09"}, {"e", "\xC3\xA9\xF0\x9F\x8E\xAE"}, {"empty", ""}}),
              "a=*-._AZaz09&e=%C3%A9%F0%9F%8E%AE&empty=");

    // Path segments use %20 for spaces and keep characters such as ( ) , [ ] ! ; = + '. They
    // encode /, ?, #, %, backslash, backquote, braces, angle brackets, double quotes and control
    // bytes, so a segment cannot break the address it sits in.
    struct Case {
        std::string segment;
        std::string encoded;
    } cases[] = {
        {"Super Game (USA).png", "Super%20Game%20(USA).png"},
        {"100% Game.png", "100%25%20Game.png"},
        {"Game #1.png", "Game%20%231.png"},
        {"a/b?c\\d`e{f}g<h>i\"j", "a%2Fb%3Fc%5Cd%60e%7Bf%7Dg%3Ch%3Ei%22j"},
        {"Pok\xC3\xA9mon, Vol. 1 - [!];=+'", "Pok%C3%A9mon,%20Vol.%201%20-%20[!];=+'"},
        {std::string("tab\tnl\n\x7F", 8), "tab%09nl%0A%7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(metadata::encode_path_segment(c.segment), c.encoded) << c.segment;
}

TEST(MetadataEncoding, LibretroThumbnailAddress) {
    EXPECT_EQ(metadata::libretro_safe_name("Red/Blue: Part 2"), "Red_Blue_ Part 2");
    EXPECT_EQ(metadata::libretro_safe_name("a&b*c`d<e>f?g\\h|i\"j \xF0\x9F\x8E\xAE"),
              "a_b_c_d_e_f_g_h_i_j \xF0\x9F\x8E\xAE");

    EXPECT_EQ(*metadata::libretro_thumbnail_url("https://thumbs.example",
                                                "Nintendo - Super Nintendo Entertainment System", "Super Game (USA)"),
              "https://thumbs.example/Nintendo%20-%20Super%20Nintendo%20Entertainment%20System/Named_Boxarts/"
              "Super%20Game%20(USA).png");
    // A root with a path of its own keeps it, joined with single slashes.
    EXPECT_EQ(*metadata::libretro_thumbnail_url("http://127.0.0.1:8080/mirror/", "Atari - Lynx", "Red/Blue: Part 2"),
              "http://127.0.0.1:8080/mirror/Atari%20-%20Lynx/Named_Boxarts/Red_Blue_%20Part%202.png");
    // Text that is not an address gives an error. A file: root is refused with its own error text.
    EXPECT_FALSE(metadata::libretro_thumbnail_url("not an address", "Atari - Lynx", "x"));
    EXPECT_EQ(metadata::libretro_thumbnail_url("file:///srv/thumbs", "Atari - Lynx", "x"),
              fail("URL Libretro invalide"));
}

// The reason phrase follows the code; a code without a known phrase gets a placeholder instead of
// an error.
TEST(MetadataEncoding, StatusTexts) {
    EXPECT_EQ(metadata::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(metadata::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(metadata::status_text(400), "400 Bad Request");
    EXPECT_EQ(metadata::status_text(599), "599 <unknown status code>");
}

// Credentials become *** where the cases put them: as query values of an address, including
// percent-encoded form (s&=+ x appears as s%26%3D%2B+x), as header values, and inside a quoted
// excerpt even when unclosed. A one-letter credential equal to a bare word, or a letter inside a
// word, is left alone.
TEST(MetadataEncoding, SecretsNeverSurviveInTexts) {
    const std::string id = "abc", secret = "s&=+ x", token = "tok-1";
    struct Case {
        std::string text;
        std::string masked;
        std::string_view id, secret;
    } cases[] = {
        // Where a credential can stand: an address (as given or encoded), a header, a quoted excerpt.
        {"Failed to connect to https://h/oauth2/token?client_id=abc&client_secret=s%26%3D%2B+x: refused",
         "Failed to connect to https://h/oauth2/token?client_id=***&client_secret=***: refused", id, secret},
        {"Authorization: Bearer tok-1\nClient-ID: abc", "Authorization: Bearer ***\nClient-ID: ***", id, secret},
        {R"(invalid type: string "abc tok-1", expected a boolean)",
         R"(invalid type: string "*** ***", expected a boolean)", id, secret},
        {R"(cut off: "abc and more)", R"(cut off: "*** and more)", id, secret},
        // The words of the message stay whole, however short a credential is.
        {R"(invalid type: string "c", expected a boolean)", R"(invalid type: string "***", expected a boolean)", "c",
         "a"},
        {"expected a boolean, got c at column a", "expected a boolean, got c at column a", "c", "a"},
        {"IGDB: HTTP 503 Service Unavailable", "IGDB: HTTP 503 Service Unavailable", "S", "e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metadata::without_secrets(c.text, {c.id, c.secret, token, ""}), c.masked) << c.text;
    // A reply that is not JSON gives an error that starts with a fixed prefix and does not echo
    // the reply, so a token in a broken reply cannot reach a message.
    auto undecodable = metadata::decode_reply("\"tok-SECRET-VALUE");
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().find("SECRET"), std::string::npos) << undecodable.error();
    EXPECT_EQ(undecodable.error().rfind("Réponse illisible : ", 0), 0u) << undecodable.error();
}

// Double quotes and backslashes are removed from the title, not escaped, which leaves two spaces
// where the backslash stood. The where clause appears only when platform ids are given.
TEST(IgdbReply, QueryText) {
    EXPECT_EQ(metadata::igdb_query("Say \"Hi\" \\ now", std::string_view("33,22")),
              "search \"Say Hi  now\"; fields name,cover.image_id,first_release_date,summary,genres.name,"
              "involved_companies.developer,involved_companies.company.name; where platforms = (33,22); limit 1;");
    EXPECT_EQ(metadata::igdb_query("Game", std::nullopt),
              "search \"Game\"; fields name,cover.image_id,first_release_date,summary,genres.name,"
              "involved_companies.developer,involved_companies.company.name; limit 1;");
}

// The cases fit a floor division by a mean Gregorian year of 31,556,952 seconds. For example,
// 946,684,800 divided by that is about 29.9988, giving 1999, and 978,307,200 gives about 31.0007,
// so 2001. -1 and -31,556,952 both floor to -1, giving 1969.
TEST(IgdbReply, ReleaseYearCountsMeanGregorianYears) {
    struct Case {
        std::int64_t seconds;
        std::int64_t year;
    } cases[] = {{0, 1970},          {-1, 1969}, {946'684'800, 1999}, {978'307'200, 2001}, {1'500'000'000, 2017},
                 {-31'556'952, 1969}};
    for (const auto& c : cases) EXPECT_EQ(metadata::igdb_release_year(c.seconds), c.year) << c.seconds;
}

// Only the first game is used, yet every element must decode, so a broken second element fails the
// whole reply. name must be a string, and genres, when present, must be an array. The developer is
// the company of the first entry flagged as developer, or none if that entry has no company.
TEST(IgdbReply, DecodesStrictly) {
    const std::string images = "https://img.example";
    // Expected for the first case: the cover address is built from the images root and image id
    // co1x, genres are joined with ", ", and the year comes from 1,500,000,000 seconds.
    GameMetadata full{"Game",  2017,   "https://img.example/igdb/image/upload/t_cover_big/co1x.jpg", "Platform, Puzzle",
                      "Maker", "About"};
    struct Case {
        std::string reply;
        Result<std::optional<GameMetadata>> expected;  // error texts are only checked for presence
    } cases[] = {
        {R"([{"name":"Game","cover":{"image_id":"co1x","id":5},"first_release_date":1500000000,"summary":"About",
             "genres":[{"name":"Platform"},{"name":"Puzzle"}],
             "involved_companies":[{"developer":false,"company":{"name":"Publisher"}},
                                   {"developer":true,"company":{"name":"Maker"}},
                                   {"developer":true,"company":{"name":"Second"}}],"extra":[1]}])",
         full},
        {R"([])", std::nullopt},
        {R"([{"name":"Only"}])", titled("Only")},
        {R"([{"name":"Nulls","cover":null,"first_release_date":null,"summary":null}])", titled("Nulls")},
        {R"([{"name":"G","genres":[]}])", titled("G")},
        // The first developer decides, even without a company.
        {R"([{"name":"G","involved_companies":[{"developer":true},{"developer":true,"company":{"name":"Later"}}]}])",
         titled("G")},
        {R"([{"name":"G","involved_companies":[{"company":{"name":"NoFlag"}}]}])", titled("G")},
        {R"([{"name":"First"},{"name":"Second"}])", titled("First")},
        // Undecodable replies.
        {R"({"name":"G"})", fail("")},
        {R"([{"title":"G"}])", fail("")},
        {R"([{"name":null}])", fail("")},
        {R"([{"name":"G","genres":null}])", fail("")},
        {R"([{"name":"G","involved_companies":[{"developer":null}]}])", fail("")},
        {R"([{"name":"G","cover":{"url":"x"}}])", fail("")},
        {R"([{"name":"G","first_release_date":1.5}])", fail("")},
        {R"([{"name":"G","genres":[{"id":3}]}])", fail("")},
        {R"([{"name":"First"},{"title":"broken"}])", fail("")},
    };
    for (const auto& c : cases) {
        auto reply = metadata::decode_reply(c.reply);
        ASSERT_TRUE(reply) << c.reply;
        auto games = metadata::igdb_decode_games(*reply, images);
        if (!c.expected) {
            EXPECT_FALSE(games) << c.reply;
            continue;
        }
        ASSERT_TRUE(games) << c.reply << ": " << games.error();
        // An empty game list compares as no metadata, matching the std::nullopt cases.
        std::optional<GameMetadata> first;
        if (!games->empty()) first = games->front();
        EXPECT_EQ(first, *c.expected) << c.reply;
    }
}

// The box art list is keyed by the game's id as decimal text. The first entry whose side is
// exactly front is preferred, with another side used only when no front entry exists. A missing
// base_url, or no entries for that id, gives a title without a cover. A non-integer or
// out-of-range id, a null or missing title, or no games gives no result.
TEST(TheGamesDbReply, PicksTheFirstGameAndItsFrontBoxArt) {
    const std::string base = R"("base_url":{"large":"https://cdn.example/large/"})";
    struct Case {
        std::string reply;
        std::optional<GameMetadata> expected;
    } cases[] = {
        {R"({"data":{"games":[{"id":1,"game_title":"Found Title"}]},"include":{"boxart":{)" + base +
             R"(,"data":{"1":[{"side":"back","filename":"back/1.jpg"},{"side":"front","filename":"front/1.jpg"}]}}}})",
         titled("Found Title", "https://cdn.example/large/front/1.jpg")},
        {R"({"data":{"games":[{"id":1,"game_title":"T"}]},"include":{"boxart":{)" + base +
             R"(,"data":{"1":[{"side":"back","filename":"back/1.jpg"}]}}}})",
         titled("T", "https://cdn.example/large/back/1.jpg")},
        // Entries without a usable side are passed over; "Front" is not "front".
        {R"({"data":{"games":[{"id":-7,"game_title":"T"}]},"include":{"boxart":{)" + base +
             R"(,"data":{"-7":[3,{"side":"Front","filename":"a.jpg"},{"side":"front","filename":"b.jpg"}]}}}})",
         titled("T", "https://cdn.example/large/b.jpg")},
        // The chosen entry without a file name gives no cover; no other entry is tried.
        {R"({"data":{"games":[{"id":1,"game_title":"T"}]},"include":{"boxart":{)" + base +
             R"(,"data":{"1":[{"side":"front"},{"side":"front","filename":"b.jpg"}]}}}})",
         titled("T")},
        {R"({"data":{"games":[{"id":1,"game_title":"T"}]},"include":{"boxart":{"data":{"1":[{"filename":"a.jpg"}]}}}})",
         titled("T")},
        {R"({"data":{"games":[{"id":2,"game_title":"T"}]},"include":{"boxart":{)" + base + R"(,"data":{"1":[]}}}})",
         titled("T")},
        {R"({"data":{"games":[{"id":1,"game_title":"T"}]},"include":{"boxart":{)" + base + R"(,"data":{"1":[]}}}})",
         titled("T")},
        {R"({"data":{"games":[{"id":"1","game_title":"T"}]}})", std::nullopt},
        {R"({"data":{"games":[{"id":1.5,"game_title":"T"}]}})", std::nullopt},
        {R"({"data":{"games":[{"id":18446744073709551615,"game_title":"T"}]}})", std::nullopt},
        {R"({"data":{"games":[{"game_title":"T"}]}})", std::nullopt},
        {R"({"data":{"games":[{"id":1,"game_title":null}]}})", std::nullopt},
        {R"({"data":{"games":[]}})", std::nullopt},
        {R"({"data":{"games":{}}})", std::nullopt},
        {R"({"code":200})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto reply = metadata::decode_reply(c.reply);
        ASSERT_TRUE(reply) << c.reply;
        EXPECT_EQ(metadata::thegamesdb_parse_response(*reply), c.expected) << c.reply;
    }
}

// png wins when either the content type or the address's final extension says png, compared
// without case. webp comes from the type, and anything else, gif included, gives jpg. A query
// string hides the address's extension.
TEST(Covers, ExtensionRule) {
    struct Case {
        const char* content_type;
        const char* address;
        const char* extension;
    } cases[] = {
        {"image/png; charset=binary", "https://x/a", "png"},
        {"image/jpeg", "https://x/A.PNG", "png"},
        {"image/gif", "https://x/a.gif", "jpg"},
        {"image/WEBP", "https://x/a", "webp"},
        {"image/jpeg", "https://x/a.png?size=big", "jpg"},
        {"Image/PNG", "https://x/a.jpg", "png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(covers::extension_for(c.content_type, c.address), c.extension) << c.content_type;
}

// Candidates are the file name without its last extension and, when that ends in a parenthesised
// part, the name without that part. A folder path, the root, or a name that is not valid UTF-8
// falls back to the library title alone. Quotes, backslashes and multi-byte characters are kept.
TEST(Enrichment, CandidateNames) {
    using Names = std::vector<std::string>;
    struct Case {
        std::string path;
        Names names;
    } cases[] = {
        {"/games/Super Game (Europe).sfc", {"Super Game (Europe)", "Super Game"}},
        {"/games/Clean Name.sfc", {"Clean Name"}},
        {"/games/Archive.tar.gz", {"Archive.tar"}},
        {"/games/Folder/", {"Library Title"}},
        {"/games/bad-\xFF-name.nes", {"Library Title"}},
        {"/", {"Library Title"}},
        {"/games/Say \"Hi\" \\ \xF0\x9F\x8E\xAE.iso", {"Say \"Hi\" \\ \xF0\x9F\x8E\xAE"}},
    };
    for (const auto& c : cases) EXPECT_EQ(metadata::candidate_names(c.path, "Library Title"), c.names) << c.path;
}

}  // namespace
