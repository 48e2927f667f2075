// Replacing a whole engine folder at once: the new release is built in a hidden folder beside
// it and takes its place only when whole, so a refused or damaged release leaves the installed
// emulator exactly as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "util/file_lock.h"
#include "util/result.h"

namespace engines {

// Held while a folder is installed or updated, so that two processes (the window and
// kestrova-cmd) or two threads doing so take turns.
using FolderLock = files::FileLock;

// Waits until no one else holds the lock of `folder`, then takes it. Creates the folders above
// `folder` and its lock file (files::lock_file_for) beside it when missing; the folder itself need
// not exist. The lock file stays: removed, it would let a later caller lock a new file while an
// earlier one still holds the old.
Result<FolderLock> lock_folder(const std::filesystem::path& folder);

// Builds the new content of `folder` (which must exist) in a fresh hidden folder beside it, then
// puts it in place of `folder`. `build` fills the staging folder it is given and answers a path
// relative to it (the emulator's executable). Before the swap, every file, link or folder of the
// old `folder` at a place the build left empty is carried over (hard-linked, or copied where the
// file system has no hard links): the user's settings beside the program, and the older releases,
// so that whatever ran from the old `folder` still runs from the new one. Links are carried as
// links, never followed. Folders the build left without the owner's write permission are opened to
// the owner for that, and get their own modes back before the swap; folders of the old `folder`
// its owner may not list are opened to be read, and get their modes back unless they leave with
// it. Whole and flushed, the new content takes a hidden name of its own, the last thing written
// before the swap: only a content of that name may be put in place by a later start. The swap is
// one atomic exchange where the file system has one. Answers `folder` joined to
// the build's relative path. On any failure `folder` keeps its names, contents and modes, and the
// staging folder is removed; what a process that stopped midway left beside `folder` is removed
// by the next call (or by clear_stopped_replacements). The hidden names beside `folder` are shared:
// hold lock_folder(folder) wherever another process may replace the same folder.
//
// `after_swap`, when given, runs once the new content has taken the place of `folder`, with the
// path replace_folder is about to answer, while the old content is still kept beside; its failure
// puts the old content back and fails the whole. What it records can thus name the new content
// only once that content is in place, and everything the old content ran is still there. It
// answers the names of entries at the top of `folder` that the new content leaves behind (older
// releases that nothing uses any more): they are then removed from `folder`, except a name the
// build itself wrote.
//
// `before_swap`, when given, runs once the new content is whole, just before it takes the place of
// `folder`: its failure leaves `folder` as it was and fails the whole. It is the last look at
// whatever would keep the folder from being replaced (a program that started to run from it while
// the release downloaded).
using LeftBehind = std::vector<std::filesystem::path>;
using AfterSwap = std::function<Result<LeftBehind>(const std::filesystem::path& built)>;
struct SwapSteps {
    std::function<Result<void>()> before_swap;
    AfterSwap after_swap;
};
Result<std::filesystem::path> replace_folder(
    const std::filesystem::path& folder,
    const std::function<Result<std::filesystem::path>(const std::filesystem::path& staging)>& build,
    const SwapSteps& steps = {});

// Puts at `to`, which must not exist, the file, link or whole folder `from` the way replace_folder
// carries old files over (hard links where the file system has them, links as links, modes kept).
Result<void> carry_whole(const std::filesystem::path& from, const std::filesystem::path& to);

// Where the old content of `folder` lies beside it while replace_folder runs its `after_swap`:
// a program started from the old content before the swap is seen running from there.
std::vector<std::filesystem::path> old_content_places(const std::filesystem::path& folder);

// Clears what replacements of the folders at the top of `parent` that stopped midway (a kill) left
// beside them, for each folder whose lock no one holds; a folder moved aside and not put back
// returns to its place. Called at every start of the program. A new content that was finished
// whole (its last step, a rename, says so) and holds the program of one of `stored_paths` (the
// emulator paths of the settings) while the folder lacks it is the update of a release the
// settings already named: it takes the folder's place once brought in line with the folder as it
// is now (renew_release): the old files it carried over are taken again from the folder, so that
// one replaced or removed since is the folder's, and a file of the release changed since keeps its
// place. Any other new content, a half-written one above all, is cleared and the folder stays as
// it is.
void clear_stopped_replacements(const std::filesystem::path& parent,
                                const std::vector<std::filesystem::path>& stored_paths = {});

}  // namespace engines
