// The dispatcher: one table of {name, kind, handler} rows, and the one entry point the window
// (and kestrova-cmd) calls for every command from the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "commands/answer.h"
#include "commands/args.h"
#include "util/json.h"
#include "util/result.h"

namespace commands {

enum class Kind {
    Sync,      // runs on the thread that delivered the call (the main thread)
    Async,     // runs in a task of the runtime
    Blocking,  // runs in a task that hands its work to the blocking pool
};

// Handlers answer a JSON value (most of them) or JSON text of their own (see Answer).
using Handler = std::function<Result<Answer>(App&, const Args&)>;

struct Command {
    std::string_view name;
    Kind kind;
    Handler handler;
};

// Answers one call: the answer or a rejection text. Called exactly once per call.
using Reply = std::function<void(Result<Answer>)>;

// Every command, grouped by the module that owns it.
const std::vector<Command>& command_table();

// Finds a row by its exact name.
const Command* find_command(std::string_view name);

// Runs one call: sync commands before returning, async ones in a task. Unknown names are
// rejected with "Command {} not found"; any exception becomes a rejection.
void dispatch(App& app, const std::string& name, Json args, Reply reply);

// Runs one call of a known row, as dispatch does once the name is found.
void run_command(App& app, const Command& command, Json args, Reply reply);

// The rows of each module, concatenated by command_table().
std::vector<Command> log_commands();
std::vector<Command> app_commands();
std::vector<Command> settings_commands();
std::vector<Command> library_commands();
std::vector<Command> scan_commands();
std::vector<Command> engine_commands();
std::vector<Command> launch_commands();
std::vector<Command> metadata_commands();
std::vector<Command> backup_commands();
std::vector<Command> android_commands();

// Handler helpers: a command answering nothing, and one answering a value convertible to JSON.
inline Result<Json> answer_nothing(const Result<void>& done) {
    if (!done) return fail(done.error());
    return Json(nullptr);
}
template <class T>
Result<Json> answer(Result<T> value) {
    if (!value) return fail(std::move(value).error());
    return Json(std::move(*value));
}

}  // namespace commands
