// The online sources of game metadata behind one interface: a provider is asked for one candidate
// title of one system and answers with a record, with nothing, or with an error text. Providers
// touch neither the database, nor the settings, nor any file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engines/types.h"
#include "util/json.h"
#include "util/result.h"

namespace metadata {

// What a source knows of a game. Created by a provider, handed to the caller by value.
struct GameMetadata {
    std::string title;
    std::optional<std::int64_t> year;
    std::optional<std::string> cover_url;
    std::optional<std::string> genres;  // genre names joined by ", "
    std::optional<std::string> developer;
    std::optional<std::string> summary;

    bool operator==(const GameMetadata&) const = default;
};

// A fetch's outcome: an error text, or else a record (found) or nothing (no match, or this source
// cannot be asked). The three stay apart up to the enrichment run, which treats them differently.
using FetchResult = Result<std::optional<GameMetadata>>;

class MetadataProvider {
public:
    virtual ~MetadataProvider() = default;

    // Asks the source about one candidate title of one system. Requests of one call are sent one
    // after the other; the caller awaits each call before the next.
    virtual FetchResult fetch(const std::string& title, engines::types::System system) = 0;
};

// "503 Service Unavailable": the code in three digits and its standard reason phrase, or
// "<unknown status code>" when the code has none.
std::string status_text(long status);

// A credential as the providers use it: trimmed of white space; nothing when absent or blank.
std::optional<std::string> usable_credential(const std::optional<std::string>& value);

// The text with each non-empty secret replaced by "***" wherever a credential can stand in it:
// inside an address, a header's value, or an excerpt of a reply quoted between double quotes
// (the secret as given, encoded for a query or a path, or escaped in JSON). The words of the
// message around them are left alone, however short a secret is.
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// Decodes a service's JSON reply. The error text is the parser's message without the excerpt of
// the reply it may quote.
Result<Json> decode_reply(std::string_view body);

}  // namespace metadata
