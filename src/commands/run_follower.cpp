#include "commands/run_follower.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "applog.h"
#include "commands/play_record.h"
#include "library.h"

namespace commands {

namespace {

// How often the followed runs are looked at.
constexpr auto LOOK = std::chrono::seconds(1);

std::string title_of(std::int64_t game_id) {
    auto db = open_db();
    if (!db) return std::to_string(game_id);
    auto game = library::get_game(*db, game_id);
    return game && *game ? (*game)->title : std::to_string(game_id);
}

class Followed {
public:
    static Followed& instance() {
        static Followed* followed = new Followed;  // never destroyed: its thread may outlive main
        return *followed;
    }

    // Follows the runs, telling the page of those it did not know when `announce` says so.
    void follow(App& app, const std::vector<runs::GameRun>& going_on, Announce announce) {
        std::vector<std::int64_t> started;
        {
            std::lock_guard lock(mutex_);
            for (const auto& run : going_on) {
                if (run.launched_here()) continue;  // followed by its own monitor
                auto [at, added] = runs_.try_emplace(run.game_id, run);
                if (!added && at->second.emulator != run.emulator) {
                    at->second = run;  // a new run of the game: the old one's end went unseen
                    added = true;
                } else if (!added) {
                    at->second.stop = std::max(at->second.stop, run.stop);
                }
                if (added && announce == Announce::Yes) started.push_back(run.game_id);
            }
            start_looking(app);
        }
        for (auto game_id : started) emit_quietly(app, "game-started", Json{{"game_id", game_id}});
    }

    void follow_all(App& app) {
        auto going_on = runs::game_runs();
        follow(app, going_on, Announce::No);
        std::lock_guard lock(mutex_);
        all_ = true;
        start_looking(app);
    }

private:
    // Must hold mutex_.
    void start_looking(App& app) {
        if (looking_ || (runs_.empty() && !all_)) return;
        try {
            std::thread([this, &app] { look(app); }).detach();
            looking_ = true;
        } catch (const std::system_error& e) {
            // Nothing will tell their ends: the page learns them on its next look.
            runs_.clear();
            applog::log("WARN", fmt::format("Suivi des jeux lancés ailleurs impossible : {}", e.what()));
        }
    }

    void look(App& app) {
        for (;;) {
            std::this_thread::sleep_for(LOOK);
            auto going_on = runs::game_runs();
            std::erase_if(going_on, [](const runs::GameRun& run) { return run.launched_here(); });
            std::vector<runs::GameRun> ended;
            bool all;
            {
                std::lock_guard lock(mutex_);
                for (auto it = runs_.begin(); it != runs_.end();) {
                    auto now = std::find_if(going_on.begin(), going_on.end(), [&](const runs::GameRun& run) {
                        return run.emulator == it->second.emulator;
                    });
                    if (now != going_on.end()) {
                        it->second.stop = std::max(it->second.stop, now->stop);
                        ++it;
                    } else {
                        ended.push_back(it->second);
                        it = runs_.erase(it);
                    }
                }
                all = all_;
                if (!all && runs_.empty() && ended.empty()) {
                    looking_ = false;
                    return;
                }
            }
            for (const auto& run : ended) tell_end(app, run);
            if (all) follow(app, going_on, Announce::Yes);
        }
    }

    // The run ended while this process followed it: its play is recorded here unless its
    // launcher, or another process that followed it, takes its end first; its length runs from
    // the emulator's start.
    static void tell_end(App& app, const runs::GameRun& run) {
        const std::int64_t secs = runs::secs_since_start(run.emulator);
        auto taken = runs::take_end(run.game_id, run.emulator);
        Json recorded = nullptr;
        try {
            const std::string title = title_of(run.game_id);
            if (taken) applog::log("INFO", fmt::format("« {} » fermé après {}s", title, secs));
            recorded = play_of_ended_run(run.game_id, run.emulator, taken.has_value(), title, secs);
        } catch (...) {
            // the event below still tells the end
        }
        emit_quietly(app, "game-exited",
                     Json{{"detail", ""},
                          {"failed", false},
                          {"forced", run.stop == runs::Stop::Forced},
                          {"game_id", run.game_id},
                          {"secs", secs},
                          {"recorded", recorded},
                          {"stop_asked", run.stop != runs::Stop::None}});
    }

    std::mutex mutex_;
    std::map<std::int64_t, runs::GameRun> runs_;  // by game id; guarded by mutex_
    bool all_ = false;                            // guarded by mutex_
    bool looking_ = false;                        // guarded by mutex_
};

}  // namespace

void follow_foreign_runs(App& app, const std::vector<runs::GameRun>& going_on, Announce announce) {
    Followed::instance().follow(app, going_on, announce);
}

void follow_foreign_run(App& app, const runs::GameRun& run) { Followed::instance().follow(app, {run}, Announce::No); }

void follow_all_runs(App& app) { Followed::instance().follow_all(app); }

}  // namespace commands
