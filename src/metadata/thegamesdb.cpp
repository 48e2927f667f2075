/*
 * Asks TheGamesDB about one title and turns its reply into a record. fetch builds the query from
 * the key, the title and the system's platform filter, then sends it through the shared HTTP
 * client. It sorts the status into an error, nothing, or a reply to decode, and hands the decoded
 * JSON to thegamesdb_parse_response. That parser reads the first game through JSON pointers that
 * answer null instead of throwing, then picks that game's box art from the reply's include section
 * by the game's id.
 */
#include "metadata/thegamesdb.h"

#include <limits>

#include <fmt/format.h>

#include "engines/systems.h"
#include "metadata/url_encoding.h"

namespace metadata {

namespace {

// Null for any pointer the reply cannot follow, so each lookup needs one check instead of a try
// block.
const Json* at_pointer(const Json& reply, const std::string& pointer) {
    try {
        const Json& found = reply.at(Json::json_pointer(pointer));
        return &found;
    } catch (const Json::exception&) {
        return nullptr;  // missing, or a step through something that is not a container
    }
}

// A signed integer is taken as stored, and an unsigned one only up to the int64 maximum
// (18446744073709551615 gives nothing); floats, strings and null give nothing.
std::optional<std::int64_t> signed_id(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

bool is_front(const Json& art) {
    if (!art.is_object()) return false;
    auto side = art.find("side");
    return side != art.end() && side->is_string() && side->get_ref<const std::string&>() == "front";
}

// The front box art when there is one, else the first; only the chosen entry's file name counts.
std::optional<std::string> box_art(const Json& reply, std::int64_t id, const std::string& prefix) {
    // The box art is keyed by the game's id, e.g. id 42 reads /include/boxart/data/42.
    const Json* arts = at_pointer(reply, fmt::format("/include/boxart/data/{}", id));
    if (!arts || !arts->is_array() || arts->empty()) return std::nullopt;
    // Starting from the first entry keeps a cover when no entry is marked front.
    const Json* chosen = &arts->front();
    for (const auto& art : *arts) {
        if (is_front(art)) {
            chosen = &art;
            break;
        }
    }
    if (!chosen->is_object()) return std::nullopt;
    auto filename = chosen->find("filename");
    if (filename == chosen->end() || !filename->is_string()) return std::nullopt;
    return prefix + filename->get<std::string>();
}

}  // namespace

std::optional<GameMetadata> thegamesdb_parse_response(const Json& reply) {
    const Json* games = at_pointer(reply, "/data/games");
    if (!games || !games->is_array() || games->empty()) return std::nullopt;
    const Json& game = games->front();
    if (!game.is_object()) return std::nullopt;
    auto title = game.find("game_title");
    if (title == game.end() || !title->is_string()) return std::nullopt;
    auto id_value = game.find("id");
    // A game without a usable id yields no record at all, not a record without a cover.
    if (id_value == game.end()) return std::nullopt;
    auto id = signed_id(*id_value);
    if (!id) return std::nullopt;

    GameMetadata metadata;
    metadata.title = title->get<std::string>();
    const Json* prefix = at_pointer(reply, "/include/boxart/base_url/large");
    // Without a string base URL the record is still answered, with no cover.
    if (prefix && prefix->is_string()) metadata.cover_url = box_art(reply, *id, prefix->get<std::string>());
    return metadata;
}

TheGamesDbProvider::TheGamesDbProvider(std::optional<std::string> api_key, std::string api)
    : api_key_(std::move(api_key)), api_(std::move(api)), client_(net::http_client()) {}

FetchResult TheGamesDbProvider::fetch(const std::string& title, engines::types::System system) {
    auto key = usable_credential(api_key_);
    // Without a key no request is sent, and the answer is nothing rather than an error.
    if (!key) return std::nullopt;
    QueryPairs query = {{"apikey", *key}, {"name", title}, {"include", "boxart"}};
    if (auto platforms = system.def().tgdb_platforms) query.emplace_back("filter[platform]", std::string(*platforms));

    auto answered = [&]() -> FetchResult {
        auto response = TRY(client_.get(api_ + "/v1/Games/ByGameName?" + form_urlencoded(query)));
        long status = response.status;
        // Rate limiting and server errors count as errors; any other non-2xx status, such as 404,
        // means no match.
        if (status == 429 || (status >= 500 && status <= 599))
            return fail(fmt::format("TheGamesDB: HTTP {}", status_text(status)));
        if (status < 200 || status > 299) return std::nullopt;
        auto reply = TRY(decode_reply(response.body));
        return thegamesdb_parse_response(reply);
    }();
    // The key travels in the query, so an error text from the client, the status check or the
    // decoder is scrubbed of it before it is returned.
    if (!answered) return fail(without_secrets(answered.error(), {*key}));
    return answered;
}

}  // namespace metadata
