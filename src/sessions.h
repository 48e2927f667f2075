// Sessions: the games this process launched that are running right now, game id → emulator
// process id, as the window shell holds them for the life of the process. What runs, in this
// process and the others, is answered by the runs module (runs.h), which also knows these.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class Sessions {
public:
    // Inserts the entry, replacing one already present for that game.
    void add(std::int64_t game_id, std::uint32_t pid);
    // Removes the entry if present.
    void remove(std::int64_t game_id);
    bool contains(std::int64_t game_id) const;
    std::optional<std::uint32_t> pid_of(std::int64_t game_id) const;
    std::vector<std::int64_t> game_ids() const;

private:
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::uint32_t> running_;  // guarded by mutex_
};
