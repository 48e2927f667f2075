#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace files {

namespace {

Result<void> wait_for_lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail(std::system_category().message(errno));
    return {};
}

}  // namespace

std::filesystem::path lock_file_for(const std::filesystem::path& guarded) {
    return guarded.parent_path() / ("." + guarded.filename().string() + ".kestrova-lock");
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
    // Opened for writing: where the system emulates this lock with a record lock (NFS), an
    // exclusive one needs it. Close-on-exec, so an emulator started meanwhile never keeps it.
    // flock belongs to the open file, not the process, so each caller opens its own.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::system_category().message(errno));
    FileLock lock(fd);
    TRY_VOID(wait_for_lock(fd));
    return lock;
}

std::optional<FileLock> try_lock_existing_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return std::nullopt;
    return lock;
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::system_category().message(errno));
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        return fail(std::system_category().message(errno));
    }
    return std::optional<FileLock>(std::move(lock));
}

Result<FileLock> lock_open_file(int fd) {
    // A descriptor of the same open file: the lock belongs to the open file, and lasts until its
    // last descriptor is closed.
    int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return fail(std::system_category().message(errno));
    FileLock lock(held);
    while (::flock(held, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // A file system without locks (some network shares) still takes the file: no cleaner can
        // lock it there either, so none takes it for a dead writer's.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) break;
        return fail(std::system_category().message(errno));
    }
    return lock;
}

}  // namespace files
