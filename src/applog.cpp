#include "applog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "app_data.h"
#include "util/text.h"

namespace applog {

namespace {
std::mutex LOCK;
constexpr std::uintmax_t kRotateAbove = 1'000'000;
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

    struct stat info{};
    if (::stat(path->c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > kRotateAbove) {
        std::filesystem::path old = *path;
        old += ".1";
        ::rename(path->c_str(), old.c_str());  // on failure, writing goes on into the large file
    }

    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    std::string one_line;
    one_line.reserve(message.size());
    for (char c : message) {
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

std::string tail(const std::filesystem::path& path, std::size_t n) {
    if (n == 0) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return {};
    std::string content = buffer.str();
    if (!text::is_valid_utf8(content)) return {};

    std::deque<std::string_view> lines;
    std::string_view rest(content);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lines.size() > n) lines.pop_front();
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace applog
