// Reading game files safely: only regular files are ever opened, header reads are exact or
// bounded, and whole-file reads are capped. A FIFO or a device named like a game file would
// otherwise block a scan forever or feed it endless bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace disc {

// The extension of a path's file name without its dot, as written; nothing when there is none
// or it is not valid UTF-8.
std::optional<std::string> extension_text(const std::filesystem::path& path);

// Whole-file reads (cue sheets, PARAM.SFO, param.json, the Vita entry) stop here: the real
// files are a few KiB, and anything larger is not what it claims to be.
inline constexpr std::size_t MAX_WHOLE_READ = 1 << 20;

// An open regular file, closed when destroyed.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd() const { return fd_; }
    std::uint64_t size() const;

private:
    int fd_ = -1;
};

// Opens the path for reading when it is a regular file (links followed); nothing otherwise.
// A FIFO or device is never opened.
std::optional<File> open_regular(const std::filesystem::path& path);

// Reads exactly `length` bytes at `offset`; nothing on any failure or an early end of file.
std::optional<std::string> read_at(const File& file, std::uint64_t offset, std::size_t length);

// Reads a whole regular file of at most MAX_WHOLE_READ bytes; nothing when it cannot be opened
// or read, or is larger than that.
std::optional<std::string> read_whole(const std::filesystem::path& path);

}  // namespace disc

namespace classify {

// One read of up to `length` bytes at `offset`: the bytes that read returned (a short read is
// not retried), empty when the read failed.
std::string read_range(const disc::File& file, std::uint64_t offset, std::size_t length);

// read_range into the caller's buffer: the count of bytes read, 0 when the read failed.
std::size_t read_into(const disc::File& file, std::uint64_t offset, char* buffer, std::size_t length);

}  // namespace classify
