#include "sessions.h"

void Sessions::add(std::int64_t game_id, std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    running_[game_id] = Entry{pid};
}

Sessions::Stop Sessions::remove(std::int64_t game_id) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(game_id);
    if (it == running_.end()) return Stop::None;
    Stop stop = it->second.stop;
    running_.erase(it);
    return stop;
}

bool Sessions::contains(std::int64_t game_id) const {
    std::lock_guard lock(mutex_);
    return running_.count(game_id) != 0;
}

std::optional<std::uint32_t> Sessions::pid_of(std::int64_t game_id) const {
    std::lock_guard lock(mutex_);
    auto it = running_.find(game_id);
    if (it == running_.end()) return std::nullopt;
    return it->second.pid;
}

std::optional<Sessions::Entry> Sessions::find(std::int64_t game_id) const {
    std::lock_guard lock(mutex_);
    auto it = running_.find(game_id);
    if (it == running_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::int64_t> Sessions::game_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> ids;
    ids.reserve(running_.size());
    for (const auto& [id, running] : running_) ids.push_back(id);
    return ids;
}

std::vector<std::pair<std::int64_t, Sessions::Entry>> Sessions::stopping() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int64_t, Entry>> entries;
    for (const auto& [id, running] : running_)
        if (running.stop != Stop::None) entries.emplace_back(id, running);
    return entries;
}

void Sessions::note_stop(std::int64_t game_id, Stop stop) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(game_id);
    if (it == running_.end()) return;
    if (it->second.stop == Stop::None && stop != Stop::None)
        it->second.stop_asked_at = std::chrono::steady_clock::now();
    it->second.stop = stop;
}
