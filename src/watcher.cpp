#include "watcher.h"

namespace commands {

void apply_watcher(App& /*app*/, WatcherState& state, const std::vector<std::string>& /*folders*/, bool /*disable_watch*/) {
    std::unique_ptr<watcher::Watcher> old;
    {
        std::lock_guard lock(state.mutex);
        old = std::move(state.running);
    }
    // Stopped outside the lock so a slow stop never holds a caller on the main thread.
}

}  // namespace commands

namespace commands {

void start_watcher_at_startup(App& /*app*/) {}

}  // namespace commands
