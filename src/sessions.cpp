/*
 * A mutex-guarded map from game id to emulator pid, for the games this process launched; every
 * accessor locks it, so calls from several threads see whole entries, and game_ids returns ids in
 * ascending order as std::map keeps them.
 */
#include "sessions.h"

void Sessions::add(std::int64_t game_id, std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    // A second add for the same game overwrites the earlier pid.
    running_[game_id] = pid;
}

void Sessions::remove(std::int64_t game_id) {
    std::lock_guard lock(mutex_);
    running_.erase(game_id);
}

bool Sessions::contains(std::int64_t game_id) const {
    std::lock_guard lock(mutex_);
    return running_.count(game_id) != 0;
}

std::optional<std::uint32_t> Sessions::pid_of(std::int64_t game_id) const {
    std::lock_guard lock(mutex_);
    auto it = running_.find(game_id);
    if (it == running_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::int64_t> Sessions::game_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> ids;
    ids.reserve(running_.size());
    for (const auto& [id, pid] : running_) ids.push_back(id);
    return ids;
}
