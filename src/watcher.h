// The library-folder watcher: tells the page when game files appear, vanish or move.
#pragma once

#include <string>
#include <vector>

#include "app.h"

namespace watcher {

// A running watcher; stops when destroyed.
class Watcher {
public:
    virtual ~Watcher() = default;
};

}  // namespace watcher

namespace commands {

// The start-up step: loads the settings and, unless `disable_watch`, starts the watcher on the
// library folders that exist. A failed load leaves it off, silently.
void start_watcher_at_startup(App& app);

// Replaces the running watcher with one over `folders` (none when `disable_watch`).
void apply_watcher(App& app, WatcherState& state, const std::vector<std::string>& folders, bool disable_watch);

}  // namespace commands
