// Sessions: the games running right now, game id → emulator process id, with how far a stop the
// user asked for has gone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class Sessions {
public:
    // A stop of a running game: none asked, asked (the emulator was signalled), or forced (it
    // outlived its grace period and was killed).
    enum class Stop { None, Asked, Forced };

    // Inserts the entry, replacing one already present for that game.
    void add(std::int64_t game_id, std::uint32_t pid);
    // Removes the entry if present and gives the stop it had reached (None when absent).
    Stop remove(std::int64_t game_id);
    bool contains(std::int64_t game_id) const;
    std::optional<std::uint32_t> pid_of(std::int64_t game_id) const;
    std::vector<std::int64_t> game_ids() const;
    // Notes how far the game's stop has gone; nothing when the game is not running.
    void note_stop(std::int64_t game_id, Stop stop);

private:
    struct Running {
        std::uint32_t pid;
        Stop stop = Stop::None;
    };
    mutable std::mutex mutex_;
    std::map<std::int64_t, Running> running_;  // guarded by mutex_
};
