// The enrichment run: turns every remote cover address still stored into a local file, then asks
// the providers (IGDB, TheGamesDB, libretro, in that order) about every visible, unchecked game
// whose file is present, writes what they know and reports progress as it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "metadata/provider.h"
#include "util/json.h"
#include "util/result.h"

namespace metadata {

// What a run did, counted over its work list.
struct EnrichResult {
    std::uint64_t updated = 0;    // a provider knew the game; written and marked checked
    std::uint64_t not_found = 0;  // no provider knew it; marked checked
    std::uint64_t failed = 0;     // the search ended on a provider's error; left unchecked

    bool operator==(const EnrichResult&) const = default;
};

void to_json(Json& json, const EnrichResult& result);

using ProviderList = std::vector<std::unique_ptr<MetadataProvider>>;

// The names a game is searched under: its file stem, then the stem cleaned when that differs.
// A path without a usable file stem gives the library title instead.
std::vector<std::string> candidate_names(const std::string& path, const std::string& library_title);

// Asks each provider in order about each name in order. The first record wins; an error skips the
// provider's remaining names and is answered only when no later provider finds the game.
FetchResult resolve_metadata(const ProviderList& providers, const std::vector<std::string>& names,
                             engines::types::System system);

// The whole run, as the command `enrich_missing_metadata` does it: emits "metadata-progress"
// before each game and once at the end. Settings, folder and database errors end it with their
// own text. Runs on a worker thread.
Result<EnrichResult> enrich_missing_metadata(App& app);

}  // namespace metadata
