// Read-only views over the library for the interface: a game's latest play sessions, play
// time per day, library statistics and groups of probable duplicates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library.h"

namespace library {

// One recorded play as the interface sees it.
struct SessionEntry {
    std::int64_t started_at = 0;
    std::int64_t secs = 0;
};
void to_json(Json& json, const SessionEntry& entry);

// Figures over the visible games.
struct Stats {
    std::uint64_t total = 0;
    std::uint64_t favorites = 0;
    std::uint64_t missing = 0;
    std::int64_t play_time_secs = 0;
    std::int64_t total_size_bytes = 0;
    std::vector<std::pair<std::string, std::uint64_t>> by_system;      // by system id
    std::vector<std::pair<std::string, std::int64_t>> top_played;      // title, seconds
    std::vector<std::pair<std::string, std::int64_t>> time_by_system;  // by system id
};
void to_json(Json& json, const Stats& stats);

// The 20 latest sessions of a game, newest first.
Result<std::vector<SessionEntry>> game_sessions(sqlite::Database& db, std::int64_t game_id);

// Seconds played per UTC day ("YYYY-MM-DD") over the last `days` days (30 when absent), oldest
// day first; days without a session are left out.
Result<std::vector<std::pair<std::string, std::int64_t>>> playtime_by_day(sqlite::Database& db,
                                                                          std::optional<std::int64_t> days);

// Statistics of the given visible games (in list order).
Stats stats(const std::vector<Game>& games);

// Groups of two or more games sharing a system and a game id, or (without a game id) a
// system and a title sort key; groups by key order, games by list order.
std::vector<std::vector<Game>> find_duplicates(const std::vector<Game>& games);

}  // namespace library
