// When the window's web process dies (a graphics driver's fault, the out-of-memory killer), the
// window loads its page again, a few times at most within a minute, then says why it stopped.
// The decision and the texts; no GTK, so they are tested without a display.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace shell::web_process {

// Why the web process ended, as WebKit reports it.
enum class Reason { crashed, exceeded_memory_limit, terminated_by_api };

inline constexpr int MAX_RELOADS = 3;
inline constexpr std::chrono::seconds RELOAD_PERIOD{60};

using Clock = std::chrono::steady_clock;

// The reloads made after the web process's deaths.
class ReloadLimit {
public:
    // Whether the page may be loaded again after a death at `now`: fewer than MAX_RELOADS were
    // made within the RELOAD_PERIOD before it. A reload allowed is counted.
    bool allow(Clock::time_point now);

private:
    std::deque<Clock::time_point> recent_;  // the reloads of the last RELOAD_PERIOD, oldest first
};

// The log line of a death after which the page is loaded again.
std::string reload_log_line(Reason reason);
// The log line of a death after which the page is no longer loaded.
std::string stopped_log_line(Reason reason);
// What the window shows in place of the page once it is no longer loaded.
std::string stopped_text(Reason reason);

}  // namespace shell::web_process
