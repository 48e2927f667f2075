#include "metadata/enrichment.h"

#include <filesystem>

#include <fmt/format.h>

#include "applog.h"
#include "commands/app_data.h"
#include "covers.h"
#include "engines/systems.h"
#include "library.h"
#include "metadata/igdb.h"
#include "metadata/libretro.h"
#include "metadata/thegamesdb.h"
#include "settings.h"
#include "title.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace metadata {

namespace {

using engines::types::System;

// The title only when the user has not named the game, the cover only when one is given: a
// provider never takes away what it does not know.
constexpr std::string_view UPDATE_TITLE_AND_COVER =
    "UPDATE games SET title = CASE WHEN title_locked = 1 THEN title ELSE ?1 END,\n"
    "            cover_path = COALESCE(?2, cover_path), metadata_checked = 1 WHERE id = ?3";
constexpr std::string_view UPDATE_DETAILS =
    "UPDATE games SET year = COALESCE(?1, year), genres = COALESCE(?2, genres),\n"
    "            developer = COALESCE(?3, developer), summary = COALESCE(?4, summary) WHERE id = ?5";
constexpr std::string_view UPDATE_COVER = "UPDATE games SET cover_path = ?1 WHERE id = ?2";

void emit_progress(App& app, std::uint64_t done, std::uint64_t total, const std::string& title) {
    Json payload = Json::object();
    payload["done"] = done;
    payload["title"] = title;
    payload["total"] = total;
    app.emit("metadata-progress", payload);
}

ProviderList build_providers(const Settings& settings, const Endpoints& endpoints) {
    ProviderList providers;
    providers.push_back(std::make_unique<IgdbProvider>(
        settings.igdb_client_id, settings.igdb_client_secret,
        IgdbEndpoints{endpoints.twitch, endpoints.igdb, endpoints.igdb_images}));
    providers.push_back(std::make_unique<TheGamesDbProvider>(settings.thegamesdb_api_key, endpoints.thegamesdb));
    providers.push_back(std::make_unique<LibretroProvider>(endpoints.libretro));
    return providers;
}

// Remote cover addresses left by earlier runs whose download failed become local files now.
void migrate_remote_covers(sqlite::Database& db, const std::vector<library::Game>& games,
                           const net::HttpClient& client, const fs::path& covers_folder) {
    for (const auto& game : games) {
        if (!game.cover_path || !game.cover_path->starts_with("http")) continue;
        auto file = covers::download_cover(client, *game.cover_path, covers_folder, game.id);
        if (!file) continue;  // tried again by the next run
        (void)db.execute(UPDATE_COVER, {text::path_text(*file), game.id});  // the file stays either way
    }
}

// The cover to store for a found game: the local file when the download worked, else the remote
// address for the next run's migration. An address the program would never fetch is not stored.
std::optional<std::string> cover_to_store(const GameMetadata& found, const net::HttpClient& client,
                                          const fs::path& covers_folder, std::int64_t game_id) {
    if (!found.cover_url || !covers::is_web_address(*found.cover_url)) return std::nullopt;
    if (auto file = covers::download_cover(client, *found.cover_url, covers_folder, game_id))
        return text::path_text(*file);
    return found.cover_url;
}

}  // namespace

void to_json(Json& json, const EnrichResult& result) {
    json = Json::object();
    json["updated"] = result.updated;
    json["not_found"] = result.not_found;
    json["failed"] = result.failed;
}

std::vector<std::string> candidate_names(const std::string& path, const std::string& library_title) {
    fs::path file(path);
    std::string base = library_title;
    auto name = file.filename().native();
    if (!name.empty() && name != "." && name != "..") {
        auto stem = file.stem().native();
        if (text::is_valid_utf8(stem)) base = stem;
    }
    std::string cleaned = title::clean_title(base);
    if (cleaned == base) return {base};
    return {base, cleaned};
}

FetchResult resolve_metadata(const ProviderList& providers, const std::vector<std::string>& names, System system) {
    std::optional<std::string> last_error;
    for (const auto& provider : providers) {
        for (const auto& name : names) {
            auto answer = provider->fetch(name, system);
            if (!answer) {
                last_error = std::move(answer).error();
                break;  // this provider's other names are not asked
            }
            if (*answer) return answer;
        }
    }
    if (last_error) return fail(std::move(*last_error));
    return std::nullopt;
}

Result<EnrichResult> enrich_missing_metadata(App& app) {
    auto settings = TRY(settings::load_settings());
    auto db = TRY(commands::open_db());
    auto games = TRY(library::list_games(db));
    fs::path covers_folder = TRY(commands::app_data()) / "covers";
    net::HttpClient client = net::http_client();
    ProviderList providers = build_providers(settings, app.endpoints());

    std::vector<const library::Game*> work;
    for (const auto& game : games)
        if (!game.metadata_checked && !game.missing) work.push_back(&game);
    const std::uint64_t total = work.size();
    EnrichResult counts;

    migrate_remote_covers(db, games, client, covers_folder);

    for (std::uint64_t done = 0; done < total; ++done) {
        const library::Game& game = *work[done];
        emit_progress(app, done, total, game.title);
        // A system the table does not know is left for a later version; it stays in the work list.
        auto system = System::from_id(game.system);
        if (!system) continue;
        auto names = candidate_names(game.path, game.title);
        auto outcome = resolve_metadata(providers, names, *system);
        if (!outcome) {
            applog::log("WARN", fmt::format("Métadonnées « {} » : {}", game.title, outcome.error()));
            ++counts.failed;
            continue;
        }
        if (!*outcome) {
            TRY(db.execute(UPDATE_TITLE_AND_COVER, {title::clean_title(names.front()), nullptr, game.id}));
            ++counts.not_found;
            continue;
        }
        const GameMetadata& found = **outcome;
        auto cover = cover_to_store(found, client, covers_folder, game.id);
        // One commit for the game's two statements; what was written stays written on an error.
        TRY_VOID(sqlite::in_one_commit<void>(db, [&]() -> Result<void> {
            TRY(db.execute(UPDATE_TITLE_AND_COVER, {found.title, cover, game.id}));
            TRY(db.execute(UPDATE_DETAILS, {found.year, found.genres, found.developer, found.summary, game.id}));
            return {};
        }));
        ++counts.updated;
    }
    emit_progress(app, total, total, "");
    return counts;
}

}  // namespace metadata
