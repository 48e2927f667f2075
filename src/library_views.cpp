/*
 * Serves the interface's read-only views: play sessions and per-day totals come from SQL queries
 * on `play_sessions`, while statistics and duplicate groups are computed in memory from a game
 * list the caller passes in. `window_start` turns a day count into the earliest epoch second a
 * per-day query accepts, clamping instead of overflowing. The `to_json` overloads turn a session
 * entry and the statistics into JSON objects.
 */
#include "library_views.h"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "title.h"

namespace library {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t DEFAULT_DAYS = 30;
constexpr std::int64_t SESSIONS_SHOWN = 20;
constexpr std::size_t TOP_PLAYED = 5;

// The start of the rolling window, saturated instead of overflowing for absurd day counts: a
// huge positive count reaches back to the beginning of time, a huge negative one lies beyond
// every session.
std::int64_t window_start(std::int64_t now, std::int64_t days) {
    std::int64_t span = 0;
    std::int64_t start = 0;
    // With 30 days, span is 2,592,000 seconds and start is now minus that. If either step
    // overflows, a positive count gives the minimum (every session counts) and any other count
    // gives the maximum (none counts).
    if (__builtin_mul_overflow(days, SECONDS_PER_DAY, &span) || __builtin_sub_overflow(now, span, &start))
        return days > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return start;
}

}  // namespace

void to_json(Json& json, const SessionEntry& entry) {
    json = Json::object();
    json["started_at"] = entry.started_at;
    json["secs"] = entry.secs;
}

void to_json(Json& json, const Stats& stats) {
    json = Json::object();
    json["total"] = stats.total;
    json["favorites"] = stats.favorites;
    json["missing"] = stats.missing;
    json["play_time_secs"] = stats.play_time_secs;
    json["total_size_bytes"] = stats.total_size_bytes;
    json["by_system"] = stats.by_system;
    json["top_played"] = stats.top_played;
    json["time_by_system"] = stats.time_by_system;
}

Result<std::vector<SessionEntry>> game_sessions(sqlite::Database& db, std::int64_t game_id) {
    auto statement = TRY(
        db.prepare("SELECT started_at, secs FROM play_sessions WHERE game_id = ?1 ORDER BY started_at DESC LIMIT ?2"));
    TRY_VOID(statement.bind({game_id, SESSIONS_SHOWN}));
    std::vector<SessionEntry> sessions;
    while (TRY(statement.step())) {
        auto row = statement.row();
        sessions.push_back({TRY(row.i64(0)), TRY(row.i64(1))});
    }
    return sessions;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> playtime_by_day(sqlite::Database& db,
                                                                          std::optional<std::int64_t> days) {
    // An absent count means DEFAULT_DAYS; the result is compared in SQL with each session's
    // `started_at` epoch seconds.
    std::int64_t start = window_start(now_secs(), days.value_or(DEFAULT_DAYS));
    auto statement =
        TRY(db.prepare("SELECT date(started_at, 'unixepoch') AS d, SUM(secs) FROM play_sessions\n"
                       "         WHERE started_at >= ?1 GROUP BY d ORDER BY d"));
    TRY_VOID(statement.bind({start}));
    std::vector<std::pair<std::string, std::int64_t>> totals;
    while (TRY(statement.step())) {
        auto row = statement.row();
        totals.emplace_back(TRY(row.text(0)), TRY(row.i64(1)));
    }
    return totals;
}

Stats stats(const std::vector<Game>& games) {
    Stats result;
    std::map<std::string, std::uint64_t> count_by_system;
    std::map<std::string, std::int64_t> time_by_system;
    for (const auto& game : games) {
        ++result.total;
        if (game.favorite) ++result.favorites;
        if (game.missing) ++result.missing;
        result.play_time_secs += game.play_time_secs;
        // A game without a known size adds nothing to the total.
        result.total_size_bytes += game.size_bytes.value_or(0);
        ++count_by_system[game.system];
        time_by_system[game.system] += game.play_time_secs;
    }
    // Both maps are ordered by key, so the per-system lists come out sorted by system id.
    result.by_system.assign(count_by_system.begin(), count_by_system.end());
    result.time_by_system.assign(time_by_system.begin(), time_by_system.end());

    std::vector<const Game*> played;
    for (const auto& game : games)
        if (game.play_time_secs > 0) played.push_back(&game);
    // Only games with positive play time compete; stable_sort keeps list order among equal times,
    // so ties for the top five go to the earlier game.
    std::stable_sort(played.begin(), played.end(),
                     [](const Game* a, const Game* b) { return a->play_time_secs > b->play_time_secs; });
    if (played.size() > TOP_PLAYED) played.resize(TOP_PLAYED);
    for (const Game* game : played) result.top_played.emplace_back(game->title, game->play_time_secs);
    return result;
}

std::vector<std::vector<Game>> find_duplicates(const std::vector<Game>& games) {
    std::map<std::string, std::vector<Game>> groups;
    for (const auto& game : games) {
        // A non-empty game id keys by system and id, otherwise by system and title sort key; the
        // "id:" and "title:" prefixes keep an id from ever matching a title key.
        std::string key = game.game_id && !game.game_id->empty()
                              ? fmt::format("id:{}:{}", game.system, *game.game_id)
                              : fmt::format("title:{}:{}", game.system, title::sort_key(game.title));
        groups[key].push_back(game);
    }
    std::vector<std::vector<Game>> duplicates;
    // Groups come out in key order; singletons are dropped and the rest moved, since the map is
    // discarded.
    for (auto& [key, group] : groups)
        if (group.size() >= 2) duplicates.push_back(std::move(group));
    return duplicates;
}

}  // namespace library
