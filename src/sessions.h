// Sessions: the games running right now, game id → emulator process id, with how far a stop the
// user asked for has gone and since when.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class Sessions {
public:
    // A stop of a running game: none asked, asked (the emulator was signalled), or forced (the
    // user asked for its end, and it was killed).
    enum class Stop { None, Asked, Forced };

    // A running game's emulator and how far its stop has gone.
    struct Entry {
        std::uint32_t pid;
        Stop stop = Stop::None;
        // When the stop now pending was first asked; meaningless while `stop` is None.
        std::chrono::steady_clock::time_point stop_asked_at{};
    };

    // Inserts the entry, replacing one already present for that game.
    void add(std::int64_t game_id, std::uint32_t pid);
    // Removes the entry if present and gives the stop it had reached (None when absent).
    Stop remove(std::int64_t game_id);
    bool contains(std::int64_t game_id) const;
    std::optional<std::uint32_t> pid_of(std::int64_t game_id) const;
    // A copy of the game's entry, or nothing when the game is not running.
    std::optional<Entry> find(std::int64_t game_id) const;
    std::vector<std::int64_t> game_ids() const;
    // Copies of the entries whose stop has been asked, by game id.
    std::vector<std::pair<std::int64_t, Entry>> stopping() const;
    // Notes how far the game's stop has gone; nothing when the game is not running. The first
    // stop asked of a run notes the time; going back to None forgets it.
    void note_stop(std::int64_t game_id, Stop stop);

private:
    mutable std::mutex mutex_;
    std::map<std::int64_t, Entry> running_;  // guarded by mutex_
};
