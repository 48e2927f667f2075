/*
 * Searches IGDB for one title and decodes the reply strictly into GameMetadata. fetch runs search
 * with the system's platform filter, then without it. search takes a token from token(), which
 * reuses cached_token_ or calls fetch_token under token_mutex_; it then posts the query that
 * igdb_query builds and keeps the first decoded game. A 401 drops the cached token and retries
 * once. Errors leave fetch with the credentials and the token masked.
 */
#include "metadata/igdb.h"

#include <limits>

#include <fmt/format.h>

#include "engines/systems.h"
#include "metadata/url_encoding.h"
#include "tasks.h"
#include "util/json_read.h"

namespace metadata {

namespace {

// Its first semicolon ends the search statement and its last ends the field list, so igdb_query
// can append the where clause and the limit as statements of their own.
constexpr std::string_view FIELDS =
    "; fields name,cover.image_id,first_release_date,summary,genres.name,involved_companies.developer,"
    "involved_companies.company.name;";
// The token is fetched under its lock, so a turn for it waits on the network as well.
constexpr const char* TOKEN_TURN = "le jeton IGDB qu'une autre recherche demande";

constexpr std::int64_t SECONDS_PER_MEAN_YEAR = 31'556'952;  // 365.2425 days

// ---- strict reading of the reply records: a listed key of the wrong type fails the reply ----

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// A key holding null is still found, so each caller decides what null means: an error for lists,
// absence for optional values, covers and companies.
const Json* member(const Json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Result<const Json*> object_of(const Json& value, std::string_view what) {
    if (!value.is_object()) return fail(jsonutil::invalid_type(value, what));
    return &value;
}

// A required text: missing or null is an error.
Result<std::string> required_text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return fail(missing_field(key));
    std::string out;
    TRY_VOID(jsonutil::read_value(*value, out));
    return out;
}

// An optional value: missing or null is absent.
template <class T>
Result<std::optional<T>> optional_value(const Json& object, std::string_view key) {
    std::optional<T> out;
    if (const Json* value = member(object, key)) TRY_VOID(jsonutil::read_value(*value, out));
    return out;
}

// A list: missing is empty, null is an error.
Result<const Json*> list_or_empty(const Json& object, std::string_view key) {
    // Static, so the pointer returned for a missing key stays valid after the call and the caller
    // loops over nothing.
    static const Json EMPTY = Json::array();
    const Json* value = member(object, key);
    if (!value) return &EMPTY;
    if (!value->is_array()) return fail(jsonutil::invalid_type(*value, "a sequence"));
    return value;
}

Result<std::string> named(const Json& value) {
    const Json* object = TRY(object_of(value, "struct IgdbNamed"));
    return required_text(*object, "name");
}

// Names are joined with commas, so Platform and Puzzle give "Platform, Puzzle". An empty or
// missing list gives absent, not an empty text, so UPDATE_DETAILS keeps the genres already stored.
Result<std::optional<std::string>> genres_of(const Json& game) {
    const Json* genres = TRY(list_or_empty(game, "genres"));
    std::string joined;
    for (const auto& genre : *genres) {
        if (!joined.empty()) joined += ", ";
        joined += TRY(named(genre));
    }
    if (genres->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(joined));
}

// The first involved company marked as developer decides, even when it names no company.
Result<std::optional<std::string>> developer_of(const Json& game) {
    const Json* companies = TRY(list_or_empty(game, "involved_companies"));
    // The outer optional records that a developer entry was seen, the inner one its name, which
    // may be absent. Later entries are still read, so a malformed one fails the reply.
    std::optional<std::optional<std::string>> decided;
    for (const auto& entry : *companies) {
        const Json* company = TRY(object_of(entry, "struct IgdbCompany"));
        bool developer = false;
        if (const Json* flag = member(*company, "developer")) TRY_VOID(jsonutil::read_value(*flag, developer));
        std::optional<std::string> name;
        if (const Json* named_company = member(*company, "company"); named_company && !named_company->is_null())
            name = TRY(named(*named_company));
        if (developer && !decided) decided = name;
    }
    return decided.value_or(std::nullopt);
}

Result<GameMetadata> decode_game(const Json& value, std::string_view image_server) {
    const Json* game = TRY(object_of(value, "struct IgdbGame"));
    GameMetadata metadata;
    metadata.title = TRY(required_text(*game, "name"));
    if (const Json* cover = member(*game, "cover"); cover && !cover->is_null()) {
        const Json* cover_object = TRY(object_of(*cover, "struct IgdbCover"));
        auto image_id = TRY(required_text(*cover_object, "image_id"));
        metadata.cover_url = fmt::format("{}/igdb/image/upload/t_cover_big/{}.jpg", image_server, image_id);
    }
    // Only a missing or null date leaves the year unset; a date of 0 gives 1970.
    if (auto date = TRY(optional_value<std::int64_t>(*game, "first_release_date")))
        metadata.year = igdb_release_year(*date);
    metadata.summary = TRY(optional_value<std::string>(*game, "summary"));
    metadata.genres = TRY(genres_of(*game));
    metadata.developer = TRY(developer_of(*game));
    return metadata;
}

}  // namespace

// Truncating division plus a step down for a negative remainder floors the quotient, so -1 s gives
// 0 with remainder -1, hence 1969. A mean year is longer than 365 days, so 31,536,000 s, the first
// second of 1971, still gives 1970.
std::int64_t igdb_release_year(std::int64_t seconds) {
    std::int64_t years = seconds / SECONDS_PER_MEAN_YEAR;
    if (seconds % SECONDS_PER_MEAN_YEAR < 0) --years;  // toward negative infinity
    return 1970 + years;
}

// Quotes and backslashes are dropped, not escaped, so the title cannot close the search string.
// Zelda with platforms 4,5 gives: search "Zelda"; fields ...; where platforms = (4,5); limit 1;
std::string igdb_query(std::string_view title, const std::optional<std::string_view>& platforms) {
    std::string name;
    for (char c : title)
        if (c != '"' && c != '\\') name += c;
    std::string clause = platforms ? fmt::format(" where platforms = ({});", *platforms) : "";
    return fmt::format("search \"{}\"{}{} limit 1;", name, FIELDS, clause);
}

Result<std::vector<GameMetadata>> igdb_decode_games(const Json& reply, std::string_view image_server) {
    if (!reply.is_array()) return fail(jsonutil::invalid_type(reply, "a sequence"));
    std::vector<GameMetadata> games;
    for (const auto& game : reply) games.push_back(TRY(decode_game(game, image_server)));
    return games;
}

IgdbProvider::IgdbProvider(std::optional<std::string> client_id, std::optional<std::string> client_secret,
                           IgdbEndpoints endpoints)
    : client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      endpoints_(std::move(endpoints)),
      client_(net::http_client()) {}

// Blank or absent credentials answer nothing without any request. Only a miss of the filtered
// search reaches the unfiltered one, and the first error ends both.
FetchResult IgdbProvider::fetch(const std::string& title, engines::types::System system) {
    auto id = usable_credential(client_id_);
    auto secret = usable_credential(client_secret_);
    if (!id || !secret) return std::nullopt;
    Credentials credentials{*id, *secret};
    std::string_view platforms = system.def().igdb_platforms;
    for (auto filter : {std::optional<std::string_view>(platforms), std::optional<std::string_view>()}) {
        auto found = search(credentials, title, filter);
        if (!found) {
            // cached_token_ is read under the same lock that token() and drop_token() take.
            auto lock = lock_cuttable(token_mutex_, TOKEN_TURN);
            return fail(
                without_secrets(found.error(), {credentials.id, credentials.secret, cached_token_.value_or("")}));
        }
        if (*found) return found;
    }
    return std::nullopt;
}

Result<std::optional<GameMetadata>> IgdbProvider::search(const Credentials& credentials, const std::string& title,
                                                         const std::optional<std::string_view>& platforms) {
    std::string query = igdb_query(title, platforms);
    // The second attempt serves only a 401. Once the token is dropped, token() asks for a new one,
    // and a second 401 answers nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string access_token = TRY(token(credentials));
        std::vector<std::string> headers = {
            "Client-ID: " + credentials.id, "Authorization: Bearer " + access_token,
            "Content-Type:",  // the body is sent as it is, with no content type
        };
        auto response = TRY(client_.post(endpoints_.api + "/v4/games", headers, query));
        long status = response.status;
        // Rate limiting and server errors fail, so resolve_metadata asks the next provider and the
        // game stays unchecked unless one finds it. Other non-2xx statuses mean not found.
        if (status == 429 || (status >= 500 && status <= 599))
            return fail(fmt::format("IGDB: HTTP {}", status_text(status)));
        if (status == 401) {
            if (attempt == 0) {
                drop_token();
                continue;
            }
            return std::nullopt;
        }
        if (status < 200 || status > 299) return std::nullopt;
        auto reply = TRY(decode_reply(response.body));
        auto games = TRY(igdb_decode_games(reply, endpoints_.images));
        if (games.empty()) return std::nullopt;
        return std::move(games.front());
    }
    return std::nullopt;
}

// Holding the lock across fetch_token makes concurrent searches wait for one token request. A
// failed request caches nothing, so the next call asks again.
Result<std::string> IgdbProvider::token(const Credentials& credentials) {
    auto lock = lock_cuttable(token_mutex_, TOKEN_TURN);
    if (cached_token_) return *cached_token_;
    auto fresh = TRY(fetch_token(credentials));
    cached_token_ = fresh;
    return fresh;
}

void IgdbProvider::drop_token() {
    auto lock = lock_cuttable(token_mutex_, TOKEN_TURN);
    cached_token_.reset();
}

// The credentials travel in the query string of a bodyless POST, which is why fetch also masks
// their query-encoded forms.
Result<std::string> IgdbProvider::fetch_token(const Credentials& credentials) {
    std::string url = endpoints_.token + "/oauth2/token?" +
                      form_urlencoded({{"client_id", credentials.id},
                                       {"client_secret", credentials.secret},
                                       {"grant_type", "client_credentials"}});
    auto response = TRY(client_.post(url, {"Content-Type:"}, ""));
    // A refused token fails, unlike a refused search, which answers nothing.
    if (response.status < 200 || response.status > 299)
        return fail(fmt::format("IGDB/Twitch : identifiants refusés (HTTP {})", status_text(response.status)));
    auto reply = TRY(decode_reply(response.body));
    const Json* object = TRY(object_of(reply, "struct TokenResponse"));
    return required_text(*object, "access_token");
}

}  // namespace metadata
