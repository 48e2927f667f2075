#include "watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "applog.h"
#include "disc/file_io.h"
#include "engines/types.h"
#include "library_scan.h"
#include "settings.h"
#include "util/text.h"
#include "walk.h"

namespace watcher {

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

constexpr auto QUIET_PERIOD = std::chrono::seconds(3);
// Writes into a game file keep the quiet period going so that its scan comes once the copy is
// over, but no longer than this: a file written for hours (a slow download) does not hold back
// the games that arrive meanwhile.
constexpr auto LONGEST_HOLD_FOR_WRITES = std::chrono::seconds(30);
// Creations, removals and both sides of a rename.
constexpr std::uint32_t CHANGE_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A file closed after writing counts too: a game copied in slowly, or filled after it was made at
// its full size, was seen by the scan its creation asked for only in part.
constexpr std::uint32_t WRITE_EVENTS = IN_CLOSE_WRITE | IN_MODIFY;

std::atomic<std::size_t> live_count{0};

// An unbounded channel of empty signals: only their number matters, and the debounce thread
// folds any number into one event.
class Signals {
public:
    void send() {
        std::lock_guard lock(mutex_);
        ++pending_;
        ready_.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    // Waits for one signal; false once the channel is closed and drained.
    bool receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return pending_ > 0 || closed_; });
        return take();
    }
    // The same with a time limit; false on time-out or close.
    bool receive_for(Clock::duration limit) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, limit, [&] { return pending_ > 0 || closed_; });
        return take();
    }
    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    bool take() {
        if (pending_ == 0) return false;
        --pending_;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t pending_ = 0;  // guarded by mutex_
    bool closed_ = false;      // guarded by mutex_
};

// Whether a changed path is one a library scan would care about: judged by its extension
// alone, so folders named like games count and "chd" or eboot.bin do not.
bool is_game_path(const fs::path& path) {
    auto extension = disc::extension_text(path);
    return extension && engines::types::system_for_extension(*extension).has_value();
}

// Whether a scan reads the file: a candidate, a cue sheet's data track, or the parameters beside a
// console package's boot file. Saves and other files an emulator writes beside its games are not.
bool is_read_by_scans(const fs::path& path) {
    std::string name = path.filename().native();
    if (library::is_candidate_name(name)) return true;
    if (text::ascii_iequals(name, "param.sfo") || text::ascii_iequals(name, "param.json")) return true;
    auto extension = disc::extension_text(path);
    return extension && (text::ascii_iequals(*extension, "bin") || text::ascii_iequals(*extension, "img"));
}

class InotifyWatcher final : public Watcher {
public:
    // Watches the existing folders' roots; returns nothing when none could be watched.
    static std::unique_ptr<InotifyWatcher> start(App& app, const std::vector<std::string>& folders) {
        int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify < 0) {
            applog::log("WARN", fmt::format("Surveillance des dossiers indisponible : {}", std::strerror(errno)));
            return nullptr;
        }
        int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (stop < 0) {
            applog::log("WARN", fmt::format("Surveillance des dossiers indisponible : {}", std::strerror(errno)));
            ::close(inotify);
            return nullptr;
        }
        std::unique_ptr<InotifyWatcher> watcher(new InotifyWatcher(inotify, stop));
        // Only the roots are watched here, on the caller's thread; their subfolders are added
        // by the notifier thread, so a deep tree never holds up the window.
        std::vector<fs::path> roots;
        for (const auto& folder : folders) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) continue;
            if (watcher->add_watch(folder, /*follow_link=*/true)) roots.emplace_back(folder);
        }
        if (roots.empty()) return nullptr;
        watcher->notifier_ = std::thread(&InotifyWatcher::notifier_loop, watcher.get(), std::move(roots));
        watcher->debounce_ = std::thread(&InotifyWatcher::debounce_loop, watcher.get(), &app);
        return watcher;
    }

    ~InotifyWatcher() override {
        request_stop();
        if (notifier_.joinable()) notifier_.join();
        signals_.close();  // also when the notifier never started
        if (debounce_.joinable()) debounce_.join();
        ::close(inotify_);
        ::close(stop_);
        --live_count;
    }

    void request_stop() override {
        stopping_ = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
    }

private:
    InotifyWatcher(int inotify, int stop) : inotify_(inotify), stop_(stop) { ++live_count; }

    bool add_watch(const fs::path& folder, bool follow_link) {
        std::uint32_t mask = CHANGE_EVENTS | WRITE_EVENTS | IN_ONLYDIR | (follow_link ? 0 : IN_DONT_FOLLOW);
        int wd = ::inotify_add_watch(inotify_, folder.c_str(), mask);
        if (wd < 0) return false;  // the watch limit, a vanished folder: passed over in silence
        std::lock_guard lock(paths_mutex_);
        paths_[wd] = folder;
        return true;
    }

    // Watches every folder below `root`. For a folder just created, files made in it before
    // its watch existed are reported as the creations they are.
    void watch_subfolders(const fs::path& root, bool report_games) {
        walk::walk_tree(root, [&](const walk::Entry& entry) {
            if (stopping_) return false;
            if (entry.type == walk::Type::Directory) add_watch(entry.path, /*follow_link=*/false);
            if (report_games && is_game_path(entry.path)) signals_.send();
            return true;
        });
    }

    void notifier_loop(std::vector<fs::path> roots) {
        for (const auto& root : roots) watch_subfolders(root, /*report_games=*/false);
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (!stopping_) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            ssize_t length = ::read(inotify_, buffer, sizeof buffer);
            if (length <= 0) continue;
            for (ssize_t at = 0; at < length;) {
                auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                handle(*event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        signals_.close();
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) return;  // the notifier's own error: dropped
        fs::path folder;
        {
            std::lock_guard lock(paths_mutex_);
            auto it = paths_.find(event.wd);
            if (it == paths_.end()) return;
            folder = it->second;
            if (event.mask & IN_IGNORED) {
                paths_.erase(it);
                return;
            }
        }
        fs::path path = event.len ? folder / event.name : folder;
        if (event.mask & WRITE_EVENTS) {
            if ((event.mask & IN_ISDIR) || !is_read_by_scans(path)) return;
            if (event.mask & IN_CLOSE_WRITE)
                signals_.send();
            else
                last_write_ = Clock::now().time_since_epoch().count();
            return;
        }
        if (!(event.mask & CHANGE_EVENTS)) return;
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
            // The folder itself first, then what it already holds: a file made in between is
            // seen by one or the other.
            add_watch(path, /*follow_link=*/false);
            watch_subfolders(path, /*report_games=*/(event.mask & IN_CREATE) != 0);
        }
        if (is_game_path(path)) signals_.send();
    }

    void debounce_loop(App* app) {
        while (signals_.receive()) {
            wait_until_quiet();
            try {
                app->emit("library-changed", Json(nullptr));
            } catch (...) {
                // a failure to send is ignored
            }
        }
    }

    // Returns once QUIET_PERIOD has passed with no signal and no write into a game file, or the
    // channel is closed; writes hold it back for LONGEST_HOLD_FOR_WRITES at most.
    void wait_until_quiet() {
        const auto hold_ends = Clock::now() + LONGEST_HOLD_FOR_WRITES;
        for (Clock::duration wait = QUIET_PERIOD;;) {
            if (signals_.receive_for(wait)) {
                wait = QUIET_PERIOD;
                continue;
            }
            const auto now = Clock::now();
            const auto last_write = last_write_.load();
            const auto since_write =
                last_write == 0 ? QUIET_PERIOD : now - Clock::time_point(Clock::duration(last_write));
            if (signals_.closed() || since_write >= QUIET_PERIOD || now >= hold_ends) return;
            wait = std::min<Clock::duration>(QUIET_PERIOD - since_write, hold_ends - now);
        }
    }

    int inotify_;
    int stop_;
    std::atomic<bool> stopping_{false};
    // When a game file was last written into, as a count of Clock's ticks; 0 before any write.
    std::atomic<Clock::rep> last_write_{0};
    Signals signals_;
    std::mutex paths_mutex_;
    std::unordered_map<int, fs::path> paths_;  // watch descriptor → folder; guarded by paths_mutex_
    std::thread notifier_;
    std::thread debounce_;
};

}  // namespace

void restart(App& app, WatcherState& state, const std::vector<std::string>& folders) {
    std::unique_ptr<Watcher> old;
    {
        std::lock_guard lock(state.mutex);
        old = std::move(state.running);
        if (old) old->request_stop();
        if (!folders.empty()) state.running = InotifyWatcher::start(app, folders);
    }
    // Joined outside the lock: its threads are already ending, and nobody waiting for the
    // state is held up meanwhile.
    old.reset();
}

std::size_t live_watchers() { return live_count; }

}  // namespace watcher

namespace commands {

void apply_watcher(App& app, WatcherState& state, const std::vector<std::string>& folders, bool disable_watch) {
    watcher::restart(app, state, disable_watch ? std::vector<std::string>{} : settings::normalize_folders(folders));
}

void start_watcher_at_startup(App& app) {
    auto loaded = settings::load_settings();
    if (!loaded) return;  // the watcher stays off until the next settings save
    apply_watcher(app, app.watcher_state(), loaded->folders, loaded->disable_watch);
}

}  // namespace commands
