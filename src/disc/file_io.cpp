/*
 * Owns file descriptors in a move-only File and reads them in three ways. read_at demands every
 * byte, and read_whole grows a buffer to end of file under MAX_WHOLE_READ. read_range and
 * read_into make a single pread. Every read is a pread at an explicit offset, so no shared file
 * position moves and reads on one File may come in any order.
 */
#include "disc/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/files.h"
#include "util/text.h"

namespace disc {

// The self check matters: moving a File onto itself would otherwise close its own descriptor and
// then keep -1.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        // The source is left at -1 so its destructor closes nothing.
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t File::size() const {
    struct stat st {};
    // A failed fstat reports 0, which read_whole treats like an unstated size and grows from.
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> extension_text(const std::filesystem::path& path) {
    std::string ext = path.extension().native();
    // native() keeps the dot, so ".ISO" gives "ISO"; substr(1) cannot fail once empty is excluded.
    if (ext.empty() || !text::is_valid_utf8(ext)) return std::nullopt;
    return ext.substr(1);
}

std::optional<File> open_regular(const std::filesystem::path& path) {
    auto fd = files::open_regular(path);
    if (!fd) return std::nullopt;
    return File(*fd);
}

namespace {

// pread until `length` bytes or end of file; the count read, or -1 on error.
long long read_fully(int fd, char* buffer, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            // EINTR is retried at the same offset; a 0 return is end of file and ends the loop
            // with a short count.
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

}  // namespace

std::optional<std::string> read_at(const File& file, std::uint64_t offset, std::size_t length) {
    std::string buffer(length, '\0');
    // A short count fails the whole read: six bytes asked at 512 of a 514-byte file yields
    // nothing.
    if (read_fully(file.fd(), buffer.data(), length, offset) != static_cast<long long>(length)) return std::nullopt;
    return buffer;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    auto file = open_regular(path);
    if (!file) return std::nullopt;
    // Start from the stated size (files of /proc state 0) and grow until end of file; one byte
    // past the cap tells an oversized file from one exactly at the cap.
    std::size_t capacity = std::min<std::uint64_t>(file->size(), MAX_WHOLE_READ) + 1;
    std::string buffer;
    std::size_t done = 0;
    for (;;) {
        buffer.resize(capacity);
        // Each pass reads at offset done, appending right after the bytes already held.
        long long n = read_fully(file->fd(), buffer.data() + done, capacity - done, done);
        if (n < 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
        // With the cap at 1 MiB, capacity never exceeds cap + 1, so filling that last slot proves
        // the file is too large.
        if (done > MAX_WHOLE_READ) return std::nullopt;
        // A short read means end of file was reached. For a file stating size 0, capacity runs 1,
        // 2, 4, 8… until one read stops short.
        if (done < capacity) break;
        capacity = std::min(capacity * 2, MAX_WHOLE_READ + 1);
    }
    // Drops the unfilled tail so only bytes read remain.
    buffer.resize(done);
    return buffer;
}

}  // namespace disc

namespace classify {

std::size_t read_into(const disc::File& file, std::uint64_t offset, char* buffer, std::size_t length) {
    ssize_t n;
    do {
        n = ::pread(file.fd(), buffer, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    // Only one pread is made, so the count may be short of length; errors collapse to 0, the same
    // as end of file.
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::string read_range(const disc::File& file, std::uint64_t offset, std::size_t length) {
    std::string buffer(length, '\0');
    buffer.resize(read_into(file, offset, buffer.data(), length));
    return buffer;
}

}  // namespace classify
