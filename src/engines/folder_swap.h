// Replacing a whole engine folder at once: the new release is built in a hidden folder beside
// it and takes its place only when whole, so a refused or damaged release leaves the installed
// emulator exactly as it was.
#pragma once

#include <filesystem>
#include <functional>

#include "util/result.h"

namespace engines {

// Builds the new content of `folder` (which must exist) in a fresh hidden folder beside it, then
// puts it in place of `folder`. `build` fills the staging folder it is given and answers a path
// relative to it (the emulator's executable). Before the swap, every file, link or folder of the
// old `folder` at a place the build left empty is carried over (hard-linked, or copied where the
// file system has no hard links): the user's settings beside the program, older releases. Links
// are carried as links, never followed. The swap is one atomic exchange where the file system
// has one. Answers `folder` joined to the build's relative path. On any failure `folder` keeps
// its names, contents and modes, and the staging folder is removed; a staging folder left by a
// process that stopped midway is removed by the next call.
Result<std::filesystem::path> replace_folder(
    const std::filesystem::path& folder,
    const std::function<Result<std::filesystem::path>(const std::filesystem::path& staging)>& build);

}  // namespace engines
