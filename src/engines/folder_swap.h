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
// file system has no hard links): the user's settings beside the program, older releases that
// `before_swap` does not leave behind. Links are carried as links, never followed. Folders the
// build left without the owner's write permission are opened to the owner for that, and get their
// own modes back before the swap; folders of the old `folder` its owner may not list are opened to
// be read, and get their modes back unless they leave with it. The swap is one atomic exchange
// where the file system has one. Answers `folder` joined to the build's relative path. On any
// failure `folder` keeps its names, contents and modes, and the staging folder is removed; a
// staging folder left by a process that stopped midway is removed by the next call. The hidden
// names beside `folder` are shared: hold lock_folder(folder) wherever another process may replace
// the same folder.
//
// `before_swap`, when given, runs once the new content is whole and flushed, just before the
// swap, with the path replace_folder is about to answer; its failure fails the whole and leaves
// `folder` as it was. What it records can thus name the new content before that content is in
// place, never the other way round; a failure of the swap after it is the caller's to undo. It
// answers the names of entries at the top of the old `folder` that the new content leaves behind
// (older releases that nothing uses any more): they are taken out of the new content before the
// swap, so they disappear with the swap and not before. A name the build itself wrote stays.
using LeftBehind = std::vector<std::filesystem::path>;
using BeforeSwap = std::function<Result<LeftBehind>(const std::filesystem::path& built)>;
Result<std::filesystem::path> replace_folder(
    const std::filesystem::path& folder,
    const std::function<Result<std::filesystem::path>(const std::filesystem::path& staging)>& build,
    const BeforeSwap& before_swap = {});

}  // namespace engines
