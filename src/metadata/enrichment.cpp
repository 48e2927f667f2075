#include "metadata/enrichment.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "app_data.h"
#include "applog.h"
#include "covers.h"
#include "engines/systems.h"
#include "library.h"
#include "metadata/igdb.h"
#include "metadata/libretro.h"
#include "metadata/thegamesdb.h"
#include "settings.h"
#include "title.h"
#include "util/files.h"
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
    providers.push_back(
        std::make_unique<IgdbProvider>(settings.igdb_client_id, settings.igdb_client_secret,
                                       IgdbEndpoints{endpoints.twitch, endpoints.igdb, endpoints.igdb_images}));
    providers.push_back(std::make_unique<TheGamesDbProvider>(settings.thegamesdb_api_key, endpoints.thegamesdb));
    providers.push_back(std::make_unique<LibretroProvider>(endpoints.libretro));
    return providers;
}

// The row updates of a run, written in groups of one transaction each instead of one commit per
// game: on a busy disk a commit costs far more than the requests that found the game. A group is
// written after the first game that ends WRITE_INTERVAL or more after the group's first update (so
// slow services still get one commit per game), and never with a request in between, so other
// writers of the library wait no longer than one group's statements take. A run that is killed
// loses at most its last group: those games stay unchecked and are searched again.
class PendingWrites {
public:
    static constexpr auto WRITE_INTERVAL = std::chrono::milliseconds(250);

    explicit PendingWrites(sqlite::Database& db) : db_(db) {}

    // A migrated cover: its update's error is ignored, the file stays either way.
    void migrated_cover(std::int64_t id, const fs::path& file) {
        Row row{Kind::MigratedCover, id};
        row.cover = text::path_text(file);
        queue(std::move(row));
    }
    // A game no provider knows: marked checked, titled after its cleaned file name.
    void not_found(std::int64_t id, std::string title) {
        Row row{Kind::NotFound, id};
        row.title = std::move(title);
        queue(std::move(row));
    }
    // A game a provider knows, with the cover to store (a local file or the remote address).
    void found(std::int64_t id, const GameMetadata& metadata, std::optional<std::string> cover) {
        Row row{Kind::Found, id};
        row.title = metadata.title;
        row.cover = std::move(cover);
        row.year = metadata.year;
        row.genres = metadata.genres;
        row.developer = metadata.developer;
        row.summary = metadata.summary;
        queue(std::move(row));
    }

    // Writes the group when it has waited long enough.
    Result<void> write_if_due() {
        if (rows_.empty() || std::chrono::steady_clock::now() - first_queued_ < WRITE_INTERVAL) return {};
        return write();
    }

    // Writes every queued update in one transaction. The first error ends it; the updates before
    // it stay written, as they would with one commit each.
    Result<void> write() {
        if (rows_.empty()) return {};
        auto written = sqlite::in_one_commit<void>(db_, [&]() -> Result<void> {
            for (const auto& row : rows_) TRY_VOID(write_row(row));
            return {};
        });
        rows_.clear();
        return written;
    }

private:
    enum class Kind { MigratedCover, NotFound, Found };
    struct Row {
        Row(Kind kind, std::int64_t id) : kind(kind), id(id) {}
        Kind kind;
        std::int64_t id;
        std::string title;
        std::optional<std::string> cover;
        std::optional<std::int64_t> year;
        std::optional<std::string> genres, developer, summary;
    };

    void queue(Row row) {
        if (rows_.empty()) first_queued_ = std::chrono::steady_clock::now();
        rows_.push_back(std::move(row));
    }

    Result<void> write_row(const Row& row) {
        switch (row.kind) {
            case Kind::MigratedCover: (void)db_.execute(UPDATE_COVER, {row.cover, row.id}); return {};
            case Kind::NotFound: TRY(db_.execute(UPDATE_TITLE_AND_COVER, {row.title, nullptr, row.id})); return {};
            case Kind::Found:
                TRY(db_.execute(UPDATE_TITLE_AND_COVER, {row.title, row.cover, row.id}));
                TRY(db_.execute(UPDATE_DETAILS, {row.year, row.genres, row.developer, row.summary, row.id}));
                return {};
        }
        return {};
    }

    sqlite::Database& db_;
    std::vector<Row> rows_;
    std::chrono::steady_clock::time_point first_queued_;
};

// Remote cover addresses left by earlier runs whose download failed become local files now. A
// failed download or update leaves the address for the next run.
void migrate_remote_covers(PendingWrites& writes, const std::vector<library::Game>& games,
                           const net::HttpClient& client, const fs::path& covers_folder) {
    for (const auto& game : games) {
        if (!game.cover_path || !game.cover_path->starts_with("http")) continue;
        if (auto file = covers::download_cover(client, *game.cover_path, covers_folder, game.id))
            writes.migrated_cover(game.id, *file);
        (void)writes.write_if_due();  // migration errors are ignored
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
    files::clear_dead_temporaries(covers_folder);  // what a run killed while downloading left
    net::HttpClient client = net::http_client();
    ProviderList providers = build_providers(settings, app.endpoints());

    std::vector<const library::Game*> work;
    for (const auto& game : games)
        if (!game.metadata_checked && !game.missing) work.push_back(&game);
    const std::uint64_t total = work.size();
    EnrichResult counts;

    PendingWrites writes(db);
    migrate_remote_covers(writes, games, client, covers_folder);
    (void)writes.write();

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
        } else if (!*outcome) {
            writes.not_found(game.id, title::clean_title(names.front()));
            ++counts.not_found;
        } else {
            writes.found(game.id, **outcome, cover_to_store(**outcome, client, covers_folder, game.id));
            ++counts.updated;
        }
        TRY_VOID(writes.write_if_due());
    }
    TRY_VOID(writes.write());
    emit_progress(app, total, total, "");
    return counts;
}

}  // namespace metadata
