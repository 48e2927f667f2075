// kestrova-cmd: runs commands through the program's own dispatcher without a window, for tests,
// benchmarks and anyone checking behaviour from a terminal. Events are printed as
// `event <name> <json>` lines, the answer as the last line.
#include <signal.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app.h"
#include "commands/dispatcher.h"
#include "commands/run_follower.h"
#include "program_start.h"
#include "tasks.h"
#include "util/json.h"
#include "util/test_points.h"
#include "watcher.h"

namespace {

// Shared by event lines, answers and the stderr error message, so lines printed from different
// threads never interleave.
std::mutex output_mutex;

// The prefix and the text are written one after the other: a long answer (the game list of a
// large library) is printed from the text its command keeps, never copied into a line first.
void print_line(std::string_view prefix, std::string_view text) {
    // The lock covers prefix, text and newline together, so an event emitted from another thread
    // cannot land between them; the flush makes each line visible to a reader as soon as it is
    // complete.
    std::lock_guard lock(output_mutex);
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_line(std::string_view line) { print_line({}, line); }

class TerminalApp final : public App {
public:
    // Filled by --pick; left empty, every file or folder dialog answers as cancelled.
    std::optional<std::string> pick;

    // Each event becomes one line, `event NAME JSON`, with the payload compacted so it stays on
    // that line.
    void emit(const std::string& event, const Json& payload) override {
        print_line(fmt::format("event {} {}", event, jsonutil::compact(payload)));
    }

    // The same answer is given whatever kind of dialog is asked for.
    Result<std::optional<std::string>> pick_path(DialogKind) override { return pick; }
};

// The moment --kill-at names; set before any thread.
std::string kill_moment;

// Registered with test_points only when --kill-at is given, and then called at each moment
// reached; SIGKILL cannot be caught, so nothing is flushed or cleaned up after it.
void kill_at_moment(std::string_view moment) {
    if (moment == kill_moment) ::raise(SIGKILL);
}

int usage(FILE* out = stderr) {
    std::fputs(
        "usage: kestrova-cmd [--endpoint NAME=URL]... [--pick PATH] [--linger S] [--watch S]\n"
        "                    [--kill-at MOMENT] [--script FILE|-] COMMAND [ARGS_JSON]\n"
        "  --endpoint NAME=URL  replace a service endpoint (github, twitch, igdb, igdb_images,\n"
        "                       thegamesdb, libretro, releases)\n"
        "  --pick PATH          answer file and folder dialogs with PATH (default: cancel)\n"
        "  --linger S           keep printing events S seconds after the answer\n"
        "  --watch S            start the folder watcher and the following of games started\n"
        "                       elsewhere first, as the window does; COMMAND may be - for none\n"
        "  --kill-at MOMENT     end with SIGKILL on reaching MOMENT of an emulator's install\n"
        "                       or update (extract, carry-over, swap, settings, cleanup),\n"
        "                       as a kill there would\n"
        "  --script FILE        one command per line (COMMAND [ARGS_JSON] or sleep S);\n"
        "                       answers printed as `ok <json>` or `error <json string>`\n",
        out);
    // Only --help prints to stdout and exits with 0; every argument error prints to stderr and
    // exits with 2.
    return out == stdout ? 0 : 2;
}

// Blocks until the dispatcher's callback delivers the answer. Empty argument text becomes an empty
// object, and invalid JSON fails here without dispatching.
Result<commands::Answer> call(App& app, const std::string& name, const std::string& args_text) {
    Json args = Json::object();
    if (!args_text.empty()) {
        auto parsed = jsonutil::parse_strict(args_text);
        if (!parsed) return fail(fmt::format("arguments JSON invalides : {}", parsed.error()));
        args = std::move(*parsed);
    }
    // The callback captures the promise by reference, which stays alive because future.get() waits
    // for set_value.
    std::promise<Result<commands::Answer>> answered;
    auto future = answered.get_future();
    commands::dispatch(app, name, std::move(args),
                       [&answered](Result<commands::Answer> r) { answered.set_value(std::move(r)); });
    return future.get();
}

// "0.5" means half a second on every desktop: strtod would read "0" under a French locale.
double seconds_of(std::string_view text) {
    double value = 0;
    // from_chars reads a leading number and leaves value at 0 when none is found: "1.5s" gives
    // 1.5, while "abc" gives 0, which means no wait.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void sleep_seconds(double seconds) {
    // Zero or negative durations return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int run_script(App& app, std::istream& in) {
    std::string line;
    // Each line splits at its first space: `scan {"x":1}` gives name "scan" and argument text
    // `{"x":1}`. Blank lines and lines starting with '#' are skipped. A failing command prints an
    // error line and the script goes on, so the result is always 0.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto space = line.find(' ');
        std::string name = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "sleep") {
            sleep_seconds(seconds_of(rest));
            continue;
        }
        auto result = call(app, name, rest);
        if (result)
            print_line("ok ", *std::move(*result).into_shared_text());
        else
            print_line("error ", jsonutil::compact(Json(result.error())));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    program_start::prepare();
    // Like the window, so tests see the locale effects a user's desktop has.
    std::setlocale(LC_ALL, "");

    TerminalApp app;
    // A watch value of -1 means no watcher; 0 starts it without waiting afterwards.
    double linger = 0, watch = -1;
    std::optional<std::string> script;
    // i outlives the loop: it ends on the first argument that is not an option, which is taken as
    // the command.
    int i = 1;
    for (; i < argc; ++i) {
        std::string option = argv[i];
        // Advances i past the option's value, or yields nothing when the option is the last
        // argument.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (option == "--help" || option == "-h") {
            return usage(stdout);
        } else if (option == "--endpoint") {
            auto v = value();
            auto eq = v ? v->find('=') : std::string::npos;
            // A missing value also leaves eq at npos, so the check stops before v is dereferenced;
            // a value without '=' or an endpoint that set rejects leads to usage.
            if (eq == std::string::npos || !app.endpoints().set(v->substr(0, eq), v->substr(eq + 1))) return usage();
        } else if (option == "--pick") {
            auto v = value();
            if (!v) return usage();
            app.pick = *v;
        } else if (option == "--linger") {
            auto v = value();
            if (!v) return usage();
            linger = seconds_of(*v);
        } else if (option == "--watch") {
            auto v = value();
            if (!v) return usage();
            watch = seconds_of(*v);
        } else if (option == "--kill-at") {
            auto v = value();
            if (!v) return usage();
            kill_moment = *v;
            test_points::watch(kill_at_moment);
        } else if (option == "--script") {
            auto v = value();
            if (!v) return usage();
            script = *v;
        } else {
            // Options must come before the command; anything unrecognised ends option parsing.
            break;
        }
    }

    if (watch >= 0) {
        commands::start_watcher_at_startup(app);
        commands::follow_all_runs(app);
    }

    int code = 0;
    // A script takes precedence over a command: any command given with --script is ignored.
    if (script) {
        if (*script == "-") {
            code = run_script(app, std::cin);
        } else {
            std::ifstream in(*script);
            if (!in) {
                std::fprintf(stderr, "script introuvable : %s\n", script->c_str());
                return 2;
            }
            code = run_script(app, in);
        }
    } else if (i < argc && !(watch >= 0 && std::strcmp(argv[i], "-") == 0)) {
        std::string name = argv[i];
        // Only the argument after the command is read as JSON; any further arguments are ignored.
        std::string args_text = i + 1 < argc ? argv[i + 1] : "";
        auto result = call(app, name, args_text);
        if (result) {
            print_line(*std::move(*result).into_shared_text());
        } else {
            std::lock_guard lock(output_mutex);
            std::fprintf(stderr, "%s\n", result.error().c_str());
            code = 1;
        }
    } else if (watch < 0) {
        return usage();
    }

    // The two waits add up: --linger 1 --watch 2 keeps printing events for 3 seconds.
    sleep_seconds(linger);
    if (watch > 0) sleep_seconds(watch);
    // Stop the watcher before leaving so its threads end cleanly.
    commands::apply_watcher(app, app.watcher_state(), {}, true);
    // Needed because _Exit does not flush stdio buffers.
    std::fflush(stdout);
    std::_Exit(code);  // worker threads may still be blocked; nothing more to flush
}
