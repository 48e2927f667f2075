#include "commands/play_record.h"

#include <fmt/format.h>

#include "app_data.h"
#include "applog.h"
#include "library.h"

namespace commands {

namespace {

// The game's play counters as the database holds them, which the page shows in place of reading
// the whole library again; null when they cannot be read.
Json counters_of(sqlite::Database& db, std::int64_t game_id) {
    auto stored = library::get_game(db, game_id);
    if (!stored || !*stored) return nullptr;
    const library::Game& counters = **stored;
    return Json{{"play_count", counters.play_count},
                {"play_time_secs", counters.play_time_secs},
                {"last_played", counters.last_played ? Json(*counters.last_played) : Json(nullptr)}};
}

Json record_play_time(std::int64_t game_id, std::string_view title, std::int64_t secs) {
    auto db = open_db();
    auto recorded = db ? library::record_play(*db, game_id, secs) : Result<void>(fail(db.error()));
    // Not shown to anybody, but play time must not vanish without a word.
    if (!recorded) {
        applog::log("WARN",
                    fmt::format("Temps de jeu de « {} » non enregistré ({}s) : {}", title, secs, recorded.error()));
        return nullptr;
    }
    return counters_of(*db, game_id);
}

}  // namespace

void emit_quietly(App& app, const std::string& event, const Json& payload) {
    try {
        app.emit(event, payload);
    } catch (...) {
        // a failure to send is ignored: the page re-reads the library on its next load
    }
}

Json play_of_ended_run(std::int64_t game_id, const runs::Process& emulator, bool taken, std::string_view title,
                       std::int64_t secs) {
    if (secs <= MIN_PLAY_SECS) return nullptr;
    if (taken) return record_play_time(game_id, title, secs);
    runs::wait_for_record(game_id, emulator);
    auto db = open_db();
    return db ? counters_of(*db, game_id) : Json(nullptr);
}

}  // namespace commands
