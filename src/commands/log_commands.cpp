// Commands over the application log: read its end, delete it, and record the page's own errors.
#include <system_error>

#include "applog.h"
#include "commands/dispatcher.h"
#include "util/text.h"

namespace commands {

namespace {

// Lines returned by get_log when the caller gives no count.
constexpr std::uint64_t kDefaultLines = 300;
// Upper bound on the characters of a page error kept in the log.
constexpr std::size_t kClientMessageChars = 2000;

Result<Json> get_log(App&, const Args& args) {
    auto lines = TRY(args.optional_size("lines"));
    auto path = applog::log_path();
    // With no log path or no file yet, the answer is an empty string rather than an error.
    if (!path || !std::filesystem::exists(*path)) return Json("");
    return Json(applog::tail(*path, lines.value_or(kDefaultLines)));
}

Result<Json> clear_log(App&, const Args&) {
    auto path = applog::log_path();
    if (!path) return Json(nullptr);
    std::error_code ec;
    // A log that is already gone counts as cleared; only other removal errors are reported, with
    // the system's message.
    if (!std::filesystem::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory)
        return fail(ec.message());
    return Json(nullptr);
}

Result<Json> log_client_error(App&, const Args& args) {
    auto message = TRY(args.text("message"));
    // Longer messages are cut to their first 2000 characters before being logged as UI-ERROR.
    applog::log("UI-ERROR", text::first_chars(message, kClientMessageChars));
    return Json(nullptr);
}

}  // namespace

std::vector<Command> log_commands() {
    return {
        {"get_log", Kind::Sync, get_log},
        {"clear_log", Kind::Sync, clear_log},
        {"log_client_error", Kind::Sync, log_client_error},
    };
}

}  // namespace commands
