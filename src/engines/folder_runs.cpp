/*
 * Records which games run from an install folder. note_run writes the game's name into a fresh
 * file in a hidden folder beside the install folder, then holds an exclusive flock on it through
 * the returned RunNote. runs_from tries each note's lock. A lock it can take means that run has
 * ended, and the note is deleted. A lock it cannot take means the run is live, and its text is
 * reported.
 */
#include "engines/folder_runs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "util/files.h"

namespace engines {

namespace fs = std::filesystem;

namespace {

// A note names a game: anything longer is not one of ours.
constexpr std::size_t MAX_NOTE_BYTES = 64 * 1024;

std::string system_text(int error) { return std::system_category().message(error); }

// Beside the folder, hidden like its lock file: the folder itself is what an install replaces.
fs::path notes_folder(const fs::path& folder) {
    // For /games/melonds the notes go in /games/.melonds.kestrova-runs.
    return folder.parent_path() / ("." + folder.filename().string() + ".kestrova-runs");
}

// These errors mean the file system offers no flock at all, not that someone else holds the lock.
bool lock_refused_by_file_system(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

RunNote::RunNote(RunNote&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Swapping hands this note's old descriptor to other, whose destructor closes it.
RunNote& RunNote::operator=(RunNote&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

RunNote::~RunNote() {
    if (fd_ >= 0) ::close(fd_);
}

Result<RunNote> note_run(const fs::path& folder, std::string_view what) {
    const fs::path notes = notes_folder(folder);
    TRY_VOID(files::create_folders(notes));
    std::string path = (notes / "run-XXXXXX").string();
    // mkostemp gives a unique name per run. O_CLOEXEC keeps the descriptor from passing to a child
    // unless it is handed over on purpose.
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    RunNote note(fd);
    // The text is written before the lock is taken, so a note that runs_from finds locked already
    // holds its whole text.
    auto written = files::write_all(fd, what);
    if (!written) {
        ::unlink(path.c_str());
        return fail(written.error());
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) continue;
        ::unlink(path.c_str());
        // Where no lock can be taken, no install can run either (its own lock fails): the run
        // goes on unnoted.
        if (lock_refused_by_file_system(error)) return RunNote();
        return fail(system_text(error));
    }
    return note;
}

std::vector<std::string> runs_from(const fs::path& folder) {
    std::vector<std::string> running;
    std::error_code ec;
    for (fs::directory_iterator it(notes_folder(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!path.filename().string().starts_with("run-")) continue;
        // O_NOFOLLOW refuses a link placed under a note's name.
        int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        int locked;
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        // Held only when the lock is refused with EWOULDBLOCK. If it is taken or fails for any
        // other reason, the note is removed. Closing fd releases any lock taken here.
        bool held = locked != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (!held) {
            ::unlink(path.c_str());
            continue;
        }
        auto what = files::read_file(path, MAX_NOTE_BYTES);
        // A live note that cannot be read still counts, as an empty title.
        running.push_back(what ? *what : std::string());
    }
    // Sorted, so the answer does not depend on the order of the directory listing.
    std::sort(running.begin(), running.end());
    return running;
}

}  // namespace engines
