/*
 * Implements the application handle with a mutex-guarded event log and a preset dialog answer. It
 * turns the dispatcher's callback into a blocking call through a promise.
 */
#include "test_app.h"

#include <future>
#include <thread>

#include "commands/dispatcher.h"
#include "watcher.h"

TestApp::~TestApp() { commands::apply_watcher(*this, watcher_state(), {}, true); }

void TestApp::emit(const std::string& event, const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
}

Result<std::optional<std::string>> TestApp::pick_path(DialogKind) {
    std::lock_guard lock(mutex_);
    ++dialogs_shown;
    return pick_answer;
}

Result<Json> TestApp::call(const std::string& name, const Json& args) {
    std::promise<Result<Json>> answered;
    auto future = answered.get_future();
    int replies = 0;
    // call blocks on the future until this callback runs, whether on this thread or another.
    commands::dispatch(*this, name, args, [&](Result<commands::Answer> r) {
        ++replies;
        answered.set_value(r ? std::move(*r).into_value() : fail(r.error()));
    });
    return future.get();
}

std::vector<std::pair<std::string, Json>> TestApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::optional<std::vector<TaskRuntime::Cut>> end_reached_within(TaskRuntime& tasks, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked every 10 ms, so a 100 ms limit allows about ten checks.
        if (auto cut = tasks.end_reached()) return cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}
