// The IGDB provider: exchanges the Twitch application credentials for an access token (kept for
// the provider's life), then searches the games endpoint, first on the system's platforms and
// then on all. The only source of release year, genres, developer and summary.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metadata/provider.h"
#include "net.h"

namespace metadata {

// Where the three IGDB services live (scheme and host, no trailing slash).
struct IgdbEndpoints {
    std::string token;   // the Twitch OAuth token endpoint's host
    std::string api;     // the IGDB API
    std::string images;  // the IGDB image server
};

class IgdbProvider final : public MetadataProvider {
public:
    // Stores the credentials unchanged; sends nothing. Absent or blank credentials make every
    // fetch answer nothing.
    IgdbProvider(std::optional<std::string> client_id, std::optional<std::string> client_secret,
                 IgdbEndpoints endpoints);

    FetchResult fetch(const std::string& title, engines::types::System system) override;

    struct Credentials {
        std::string id;
        std::string secret;
    };

private:
    // One search with or without the platform filter: the first game of the reply, or nothing.
    Result<std::optional<GameMetadata>> search(const Credentials& credentials, const std::string& title,
                                               const std::optional<std::string_view>& platforms);
    // The cached token, or a new one requested under the cache lock.
    Result<std::string> token(const Credentials& credentials);
    Result<std::string> fetch_token(const Credentials& credentials);
    void drop_token();

    std::optional<std::string> client_id_;
    std::optional<std::string> client_secret_;
    IgdbEndpoints endpoints_;
    net::HttpClient client_;
    std::mutex token_mutex_;
    std::optional<std::string> cached_token_;  // guarded by token_mutex_
};

// The search text sent to the games endpoint: the title without double quotes and backslashes,
// the requested fields, the optional platform clause and the limit.
std::string igdb_query(std::string_view title, const std::optional<std::string_view>& platforms);

// The games reply decoded strictly (every element, though only the first is used), or the
// reason it cannot be decoded.
Result<std::vector<GameMetadata>> igdb_decode_games(const Json& reply, std::string_view image_server);

// The year of a release date in seconds since the epoch, counted in mean Gregorian years.
std::int64_t igdb_release_year(std::int64_t seconds);

}  // namespace metadata
