// TestApp: the application handle for tests. It records events, answers dialogs with a chosen
// path, and runs commands through the real dispatcher, waiting for async answers.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "tasks.h"
#include "util/json.h"
#include "util/result.h"

class TestApp final : public App {
public:
    TestApp() = default;
    // Stops the folder watcher while this handle can still receive its last event.
    ~TestApp() override;

    // The next dialogs answer this path; nothing means cancelled.
    std::optional<std::string> pick_answer;
    int dialogs_shown = 0;

    void emit(const std::string& event, const Json& payload) override;
    Result<std::optional<std::string>> pick_path(DialogKind kind) override;

    // Runs one command through the dispatcher and waits for its answer.
    Result<Json> call(const std::string& name, const Json& args = Json::object());

    std::vector<std::pair<std::string, Json>> events() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

// The program's end once the runtime reaches it, or nothing when it is not reached within `limit`.
std::optional<std::vector<TaskRuntime::Cut>> end_reached_within(TaskRuntime& tasks, std::chrono::milliseconds limit);
