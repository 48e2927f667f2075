#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace files {

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
    // Opened for writing: where the system emulates this lock with a record lock (NFS), an
    // exclusive one needs it. Close-on-exec, so an emulator started meanwhile never keeps it.
    // flock belongs to the open file, not the process, so each caller opens its own.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::system_category().message(errno));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd);
        return fail(std::system_category().message(error));
    }
    return FileLock(fd);
}

}  // namespace files
