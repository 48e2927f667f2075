#include "util/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/text.h"

namespace files {

namespace {
tl::unexpected<std::string> system_error(int error) {
    return fail(std::error_code(error, std::generic_category()).message());
}
}  // namespace

// POSIX calls rather than streams, so a folder or a refused file comes back as the system's text.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return system_error(error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!text::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

Result<void> write_all_and_sync(int fd, std::string_view content) {
    TRY_VOID(write_all(fd, content));
    if (::fsync(fd) != 0) return system_error(errno);
    return {};
}

Result<void> write_all(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace files
