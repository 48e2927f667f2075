/*
 * Holds the out-of-line members of the application handle. The watcher state is destroyed here,
 * where the watcher type is complete. Endpoints are set by name. Each App owns one task runtime
 * from construction on. Monitors default to the OS's modes.
 */
#include "app.h"

#include "tasks.h"
#include "watcher.h"

// Defined here because the unique_ptr needs watcher::Watcher complete to destroy it.
WatcherState::~WatcherState() = default;

bool Endpoints::set(std::string_view name, std::string url) {
    std::string* slot = name == "github"        ? &github
                        : name == "twitch"      ? &twitch
                        : name == "igdb"        ? &igdb
                        : name == "igdb_images" ? &igdb_images
                        : name == "thegamesdb"  ? &thegamesdb
                        : name == "libretro"    ? &libretro
                        : name == "releases"    ? &releases
                                                : nullptr;
    if (!slot) return false;
    while (!url.empty() && url.back() == '/') url.pop_back();
    *slot = std::move(url);
    return true;
}

App::App() : tasks_(std::make_shared<TaskRuntime>()) {}

TaskRuntime& App::tasks() { return *tasks_; }

Result<std::vector<display::ShellMonitor>> App::monitors() {
    return display::monitors_from_modes(display::query_os_modes());
}
