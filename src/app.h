// The application handle given to every command: events to the page, dialogs, the two
// application states, the task runtime and the service endpoints. The GTK window implements
// it in src/shell/, kestrova-cmd and the tests implement it for themselves; the core never
// knows which one it talks to.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display.h"
#include "sessions.h"
#include "util/json.h"
#include "util/result.h"

class TaskRuntime;
namespace watcher {
class Watcher;
}

// The running library-folder watcher, replaced at start-up and after each settings save.
struct WatcherState {
    std::mutex mutex;
    std::unique_ptr<watcher::Watcher> running;  // guarded by mutex
    ~WatcherState();
};

// Where the program's online services live. Production values by default; tests and
// kestrova-cmd point them at 127.0.0.1.
struct Endpoints {
    std::string github = "https://api.github.com";
    std::string twitch = "https://id.twitch.tv";
    std::string igdb = "https://api.igdb.com";
    std::string igdb_images = "https://images.igdb.com";
    std::string thegamesdb = "https://api.thegamesdb.net";
    std::string libretro = "https://thumbnails.libretro.com";
    std::string releases = "https://releases.orvandel.com";

    // Sets one endpoint by its name (github, twitch, igdb, igdb_images, thegamesdb, libretro,
    // releases); false for an unknown name.
    bool set(std::string_view name, std::string url);
};

enum class DialogKind { File, Folder };

class App {
public:
    virtual ~App() = default;

    // Sends an event to the page. Any thread may call it.
    virtual void emit(const std::string& event, const Json& payload) = 0;

    // Shows a native file or folder chooser and blocks the calling worker thread until it is
    // closed: the chosen path, nothing when cancelled, or an error text. Never call it on the
    // main thread.
    virtual Result<std::optional<std::string>> pick_path(DialogKind kind) = 0;

    // The desktop's monitors in the shell's order. Blocking; never call it on the main thread.
    // Without a window: one per connected output at its current mode, as xrandr reports it.
    virtual Result<std::vector<display::ShellMonitor>> monitors();

    Sessions& sessions() { return sessions_; }
    WatcherState& watcher_state() { return watcher_state_; }
    const Endpoints& endpoints() const { return endpoints_; }
    Endpoints& endpoints() { return endpoints_; }
    TaskRuntime& tasks();

protected:
    App();

private:
    Sessions sessions_;
    WatcherState watcher_state_;
    Endpoints endpoints_;
    std::shared_ptr<TaskRuntime> tasks_;
};
