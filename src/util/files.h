// Reading whole files safely, and replacing files so that a reader never sees half of one.
// Errors are the system's own texts ("Is a directory", "Permission denied") or a French sentence
// where the system has none.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/file_lock.h"
#include "util/result.h"

namespace files {

// Opens the path for reading when it is a regular file (links followed) and answers the
// descriptor, which the caller closes. A FIFO or a device is never opened: opening one can block
// forever or act on the device. A folder gives the system's "Is a directory".
Result<int> open_regular(const std::filesystem::path& path);

// The whole file, refused past `max_bytes` with a French error (stated in MiB): the stated size is
// checked before reading and the read stops one byte past the cap, so neither a huge (or sparse)
// file nor one that grows meanwhile is copied whole.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The last `max_bytes` bytes of a regular file (all of it when it is smaller), opened as
// open_regular does.
Result<std::string> read_end(const std::filesystem::path& path, std::size_t max_bytes);

// Creates an empty regular file at `path` for writing (permission bits `mode`, narrowed by the
// umask) and answers its descriptor, which the caller closes. Whatever stood there before is
// removed first, never followed or opened: a link planted at the name, a FIFO, an older file.
// A folder stays and gives the system's error.
Result<int> create_fresh(const std::filesystem::path& path, mode_t mode);

// A new, empty regular file in the folder open at `folder` (AT_FDCWD: the current folder), under a
// short name that no file had: kTemporaryPrefix and six random characters, so it fits in any
// folder whatever the names beside it, and is never an existing file of the user's or a link
// (O_EXCL; a name taken is drawn again). Permission bits `mode`, narrowed by the umask.
// The file is marked as being written until `writing` is destroyed, which the caller does once
// the file is renamed into place or removed: clear_dead_temporaries leaves it alone until then,
// in any process.
struct TemporaryFile {
    int fd = -1;       // open for writing; the caller closes it
    std::string name;  // the name inside the folder
    FileLock writing;
};
Result<TemporaryFile> create_temporary_at(int folder, mode_t mode);
// The same in a folder given by its path; `name` is then the whole path.
Result<TemporaryFile> create_temporary_in(const std::filesystem::path& folder, mode_t mode);

// A second name, in its folder, for the regular file at `path` as it is now, drawn and marked as
// create_temporary_at does: clear_dead_temporaries leaves it alone until `kept` is destroyed.
// Once `path` is replaced, renaming that name back puts the file as it was in its place without
// writing any data, which a full disk or a size limit cannot refuse. A missing file gives nothing.
struct TemporaryLink {
    std::string name;  // the whole path
    FileLock kept;
};
Result<std::optional<TemporaryLink>> link_temporary(const std::filesystem::path& path);

// The prefix of every temporary name above: a backup leaves such files out.
inline constexpr std::string_view kTemporaryPrefix = ".kestrova-tmp-";

// Removes from the folder the temporary files (named as create_temporary_at names them) that no
// one writes any more: those of a writer that was killed or lost power. A file still marked as
// being written, by this process or another, stays; so do links, folders and other kinds of file
// under such a name, which are not ours. Each writer calls it on the folders it writes to before
// writing, so what a killed run left goes at the next run. Answers how many files were removed;
// a folder that cannot be read gives 0.
std::uint64_t clear_dead_temporaries_at(int folder);
std::uint64_t clear_dead_temporaries(const std::filesystem::path& folder);

// Makes a write past the process's file size limit (ulimit -f) fail with EFBIG, "File too large",
// as a full disk fails with ENOSPC, instead of ending the program with SIGXFSZ. Called first at
// every start of the program; the programs it starts get the signal's default action back.
void fail_writes_past_size_limit();

// The whole file as UTF-8 text, refused past `max_bytes` with a French error (stated in MiB).
// Bytes that are not UTF-8 are an error.
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// A whole file mapped read-only as UTF-8 text, unmapped when destroyed. Large imports read this
// way cost no copy and no zero-filled buffer: the pages come straight from the page cache.
class MappedText {
public:
    MappedText() = default;
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&&) = delete;
    MappedText(const MappedText&) = delete;
    ~MappedText();

    std::string_view text() const { return {static_cast<const char*>(address_), size_}; }

private:
    friend Result<MappedText> map_text_file(const std::filesystem::path& path, std::size_t max_bytes);
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

// read_text_file's checks and errors, with the file mapped instead of copied.
Result<MappedText> map_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// Flushes the open descriptor's data to disk: 0 or -1 with errno set, as fsync(2). The fuzz build
// skips it (returns 0), so that targets writing files reach millions of runs.
int sync_to_disk(int fd);

// Flushes the whole file system that holds the open descriptor, as syncfs(2): for a folder of
// hundreds of new files, one call costs far less than a flush of each. Skipped by the fuzz build.
int sync_file_system(int fd);

// Writes every byte to the open descriptor (retrying short and interrupted writes), then flushes
// it to disk. Does not close it. The error is the system's text.
Result<void> write_all_and_sync(int fd, std::string_view content);
// The same without the flush, for callers that flush many files at once later.
Result<void> write_all(int fd, std::string_view content);

// Replaces the file at `path` with `content` (permission bits `mode`, narrowed by the umask): written in full to
// a temporary file of its own beside it (create_temporary_at), flushed, then renamed over the
// target. Every write and the close are checked, and the temporary file is removed on failure.
// What a killed write left beside the target is the caller's to clear.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Replaces the file the user chose (an export) with `content`, as replace_file does, except that
// a link at `path` (or a chain of them) is followed to its final target, which is the file
// replaced; the link stays a link, and a dangling one gets its target created. The temporary
// file stands beside that target, where the temporary files of killed writes are cleared first.
// An existing file keeps its permission bits; a new one gets `mode`, narrowed by the umask. A
// path holding a NUL is refused.
Result<void> replace_chosen_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Creates the folder and the folders above it that are missing; the error is the system's text.
Result<void> create_folders(const std::filesystem::path& folder);

}  // namespace files
