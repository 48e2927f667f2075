// The metadata and cover commands: the enrichment run (network and database, in its task) and
// setting or clearing a game's cover by hand (local files and the database only).
#include "app_data.h"
#include "commands/dispatcher.h"
#include "covers.h"
#include "library.h"
#include "metadata/enrichment.h"
#include "util/text.h"

namespace commands {

namespace {

Result<Json> enrich_missing_metadata(App& app, const Args&) { return answer(metadata::enrich_missing_metadata(app)); }

// With a path: the image is copied into the covers folder and that copy becomes the cover; a game
// that does not exist gets no file. With none: the cover is cleared and the game unchecked, so
// the next run may find a new one.
Result<Json> set_game_cover(App&, const Args& args) {
    auto id = TRY(args.i64("gameId"));
    auto source = TRY(args.optional_text("path"));
    auto db = TRY(open_db());
    std::optional<std::string> stored;
    if (source) {
        if (!TRY(library::get_game(db, id))) return fail("Jeu introuvable");
        auto covers_folder = TRY(app_data()) / "covers";
        stored = text::path_text(TRY(covers::import_local_cover(*source, covers_folder, id)));
    }
    TRY(db.execute("UPDATE games SET cover_path = ?1 WHERE id = ?2", {stored, id}));
    if (!stored) TRY(db.execute("UPDATE games SET metadata_checked = 0 WHERE id = ?1", {id}));
    return stored ? Json(*stored) : Json(nullptr);
}

}  // namespace

std::vector<Command> metadata_commands() {
    return {
        {"enrich_missing_metadata", Kind::Async, enrich_missing_metadata},
        {"set_game_cover", Kind::Sync, set_game_cover},
    };
}

}  // namespace commands
