// The library-folder watcher: tells the page, with one `library-changed` event after 3 quiet
// seconds, when game files appear, vanish or are renamed in the library folders.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app.h"

namespace watcher {

// A running watcher (an inotify thread and a debounce thread). Destroying it stops and joins
// both; that never waits long, but callers on the main thread do it outside WatcherState's lock.
class Watcher {
public:
    virtual ~Watcher() = default;
    // Asks both threads to end without waiting for them.
    virtual void request_stop() = 0;
};

// Replaces the running watcher of `state` with one over the existing folders among `folders`
// (recursively, subfolders made later included). No folder, or none that can be watched,
// leaves the state empty and starts no thread. Main thread; takes the state's lock.
void restart(App& app, WatcherState& state, const std::vector<std::string>& folders);

// How many watchers exist in the process, stopped ones not yet joined included (tests).
std::size_t live_watchers();

}  // namespace watcher

namespace commands {

// The start-up step: loads the settings and, unless `disable_watch`, starts the watcher on the
// library folders that exist. A failed load leaves it off, silently.
void start_watcher_at_startup(App& app);

// Restarts the watcher over the normalised `folders`, or over none when `disable_watch`.
// Never fails. Call it before the App is destroyed with disable_watch set, so no event is sent
// to a handle being torn down.
void apply_watcher(App& app, WatcherState& state, const std::vector<std::string>& folders, bool disable_watch);

}  // namespace commands
