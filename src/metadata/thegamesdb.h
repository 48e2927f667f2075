// The TheGamesDB provider: one search by name with the box art included; answers the first game's
// title and, when the reply carries box art for it, a cover (front box art preferred).
#pragma once

#include <optional>
#include <string>

#include "metadata/provider.h"
#include "net.h"

namespace metadata {

class TheGamesDbProvider final : public MetadataProvider {
public:
    // Stores the key unchanged; sends nothing. An absent or blank key makes every fetch answer
    // nothing. `api` is the service's scheme and host, without a trailing slash.
    TheGamesDbProvider(std::optional<std::string> api_key, std::string api);

    FetchResult fetch(const std::string& title, engines::types::System system) override;

private:
    std::optional<std::string> api_key_;
    std::string api_;
    net::HttpClient client_;
};

// The record a decoded reply gives: its first game's title and cover, or nothing when the reply
// has no usable first game.
std::optional<GameMetadata> thegamesdb_parse_response(const Json& reply);

}  // namespace metadata
