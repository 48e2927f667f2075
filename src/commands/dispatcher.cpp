/*
 * Builds the command table once by joining each module's rows, finds a row by name, and runs a
 * call according to its kind. Sync rows run and reply before the call returns, Async rows run
 * inside a spawned task, and Blocking rows run in a task that waits on a job of the blocking pool.
 * On each path a thrown exception becomes a rejection text, and reply is called once.
 */
#include "commands/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "tasks.h"

namespace commands {

const std::vector<Command>& command_table() {
    // A function-local static is built on first use, and C++ makes that thread-safe. Rows keep the
    // order of the groups, so if two rows share a name, find_command returns the earlier one.
    static const std::vector<Command> table = [] {
        std::vector<Command> all;
        for (auto group : {log_commands, app_commands, settings_commands, library_commands, scan_commands,
                           engine_commands, launch_commands, metadata_commands, backup_commands, android_commands}) {
            auto rows = group();
            all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        }
        return all;
    }();
    return table;
}

// This is a linear scan. The returned pointer stays valid because the static table is never
// changed after it is built.
const Command* find_command(std::string_view name) {
    for (const auto& row : command_table())
        if (row.name == name) return &row;
    return nullptr;
}

namespace {

// Runs a handler and turns anything it throws into a rejection text.
Result<Answer> run_guarded(const Command& command, App& app, const Args& args) {
    try {
        return command.handler(app, args);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail(fmt::format("La commande {} a échoué de façon inattendue", command.name));
    }
}

}  // namespace

void dispatch(App& app, const std::string& name, Json args, Reply reply) {
    const Command* command = find_command(name);
    if (!command) {
        reply(fail(fmt::format("Command {} not found", name)));
        return;
    }
    run_command(app, *command, std::move(args), std::move(reply));
}

void run_command(App& app, const Command& row, Json args, Reply reply) {
    // The row is captured by pointer, so it must outlive the spawned task, as rows of the static
    // table do. The name is copied because row.name is only a view.
    const Command* command = &row;
    std::string name(row.name);
    if (command->kind == Kind::Sync) {
        TaskRuntime::Naming naming(name);
        reply(run_guarded(*command, app, Args(name, std::move(args))));
        return;
    }
    // Async commands answer from their task; blocking ones have that task wait on a job of the
    // pool, and a job that ends abnormally rejects the call with its text.
    app.tasks().spawn([command, &app, name, args = std::move(args), reply = std::move(reply)]() mutable {
        TaskRuntime::Naming naming(name);
        Args reader(name, std::move(args));
        if (command->kind == Kind::Async) {
            reply(run_guarded(*command, app, reader));
            return;
        }
        // This gives the Result a value before the try block. Both the success path and each catch
        // overwrite it.
        Result<Answer> result = fail("");
        try {
            // Exceptions from run_blocking itself are caught here too, along with the handler's.
            // That is why this path does not use run_guarded.
            result = app.tasks().run_blocking([&] { return command->handler(app, reader); });
        } catch (const std::exception& e) {
            result = fail(e.what());
        } catch (...) {
            result = fail(fmt::format("La commande {} a échoué de façon inattendue", command->name));
        }
        reply(std::move(result));
    });
}

}  // namespace commands
