// An advisory lock on a file that every thread and process of the program sees: the window and
// kestrova-cmd take turns at whatever it guards. Not a guard against programs that do not ask
// for it.
#pragma once

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace files {

// Held while the guarded work runs. Released when destroyed, or by the system when the process
// ends however it ends.
class FileLock {
public:
    FileLock() = default;  // holds nothing
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    friend Result<FileLock> lock_file(const std::filesystem::path& path);
    friend Result<FileLock> lock_open_file(int fd);
    friend std::optional<FileLock> try_lock_existing_file(const std::filesystem::path& path);
    friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);
    int fd_ = -1;
};

// The lock file of whatever lies at `guarded` (a file or a folder): `.NAME.kestrova-lock` in the
// same folder. Every process that changes that file or folder locks this one name.
std::filesystem::path lock_file_for(const std::filesystem::path& guarded);

// Waits until no one else holds the lock of the file at `path`, then takes it. Creates the file
// (mode 0600) when missing; its folder must exist. A link at `path` is refused, never followed.
// The file stays afterwards: removed, it would let a later caller lock a new file while an
// earlier one still holds the old. Two locks taken in one process exclude each other as well.
Result<FileLock> lock_file(const std::filesystem::path& path);

// Takes the lock of the file at `path` at once when it exists and no one else holds it; nothing
// otherwise (held, missing, a link, or a file system without locks).
std::optional<FileLock> try_lock_existing_file(const std::filesystem::path& path);

// Takes the lock of the file at `path` at once, creating the file as lock_file does; nothing while
// someone else holds it. An error when the file cannot be opened or the file system has no locks.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// Waits until no one else holds the lock of the file open at `fd`, then takes it. The lock is
// held on the open file itself, so it stays when the caller closes `fd`, until the FileLock is
// destroyed. On a file system that has no locks, the FileLock holds the file unlocked.
Result<FileLock> lock_open_file(int fd);

}  // namespace files
