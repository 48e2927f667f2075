#include "applog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "app_data.h"
#include "util/files.h"
#include "util/text.h"

namespace applog {

namespace {
std::mutex LOCK;
constexpr std::uintmax_t kRotateAbove = 1'000'000;
// A record's message is cut here, so that one runaway line (an emulator's output quoted in an
// error) cannot fill the log on its own.
constexpr std::size_t kMaxMessageChars = 8'000;
// The most of a file's end that tail() reads. It holds the whole log (rotated past 1,000,000
// bytes, records capped above).
constexpr std::size_t kTailWindow = 1 << 20;

// The line as UTF-8 (bytes that are not UTF-8, such as a Latin-1 path or a program run under
// Wine, become U+FFFD) and at most `max_chars` characters long, an ellipsis marking a cut.
std::string capped_line(std::string_view line, std::size_t max_chars) {
    // A character takes at most four bytes: enough to see whether the line goes past the cap.
    if (max_chars < line.size()) line = line.substr(0, std::min(line.size(), (max_chars + 1) * 4));
    std::string whole = text::utf8_lossy(line);
    std::string capped = text::first_chars(whole, max_chars);
    if (capped.size() < whole.size()) capped += "…";
    return capped;
}
}  // namespace

std::optional<std::filesystem::path> log_path() {
    auto dir = commands::app_data();
    if (!dir) return std::nullopt;
    return *dir / "kestrova.log";
}

void log(std::string_view level, std::string_view message) {
    auto path = log_path();
    if (!path) return;
    std::lock_guard lock(LOCK);

    // Only a regular file is rotated or written. A FIFO planted at the name would block every
    // caller until a reader came, and a link would have records (and the rotation) land on
    // another file: the record is then dropped, as for any log that cannot be written.
    struct stat info {};
    if (::lstat(path->c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return;
        if (static_cast<std::uintmax_t>(info.st_size) > kRotateAbove) {
            std::filesystem::path old = *path;
            old += ".1";
            ::rename(path->c_str(), old.c_str());  // on failure, writing goes on into the large file
        }
    }

    // Something may be planted at the name since the check: O_NOFOLLOW refuses a link, O_NONBLOCK
    // keeps open() from waiting on a FIFO, and the descriptor's own type is checked again.
    int fd =
        ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    std::string one_line;
    for (char c : capped_line(message, kMaxMessageChars)) {
        if (c == '\n')
            one_line += " | ";
        else
            one_line += c;
    }
    // One write per record, so concurrent writers (other processes included) never interleave.
    std::string record = fmt::format("{} [{}] {}\n", secs, level, one_line);
    [[maybe_unused]] auto written = ::write(fd, record.data(), record.size());
    ::close(fd);
}

std::string tail(const std::filesystem::path& path, std::size_t n, std::size_t max_line_chars) {
    if (n == 0) return {};
    // Only the end is read: an emulator that wrote hundreds of MB costs no more than a short log.
    auto end = files::read_end(path, kTailWindow);
    if (!end) return {};

    // A line cut where the window begins is shown from there: capped like any other line.
    std::deque<std::string_view> lines;
    std::string_view rest(*end);
    while (!rest.empty()) {
        std::size_t at = rest.find('\n');
        std::string_view line = rest.substr(0, at);
        if (at != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lines.size() > n) lines.pop_front();
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += capped_line(lines[i], max_line_chars);
    }
    return out;
}

}  // namespace applog
