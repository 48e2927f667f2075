// What runs from an emulator's install folder. A portable emulator writes its saves and settings
// in its own folder, which an install or update replaces: each launch from the folder notes what
// it runs in a file beside the folder and holds that file's lock for as long as the emulator
// lives, so that an install or update, in this process or another, sees it and leaves the folder
// alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace engines {

// One run's note. Its lock is held by the open file, which this descriptor and the emulator's
// copy of it share: it lasts until the last of them is closed, whichever process launched the
// emulator and whatever became of that process.
class RunNote {
public:
    RunNote() = default;
    RunNote(RunNote&& other) noexcept;
    RunNote& operator=(RunNote&& other) noexcept;
    RunNote(const RunNote&) = delete;
    RunNote& operator=(const RunNote&) = delete;
    ~RunNote();

    // The descriptor to hand to the emulator; -1 for a note that holds nothing.
    int descriptor() const { return fd_; }

private:
    friend Result<RunNote> note_run(const std::filesystem::path& folder, std::string_view what);
    explicit RunNote(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Notes that `what` (a game's title; empty for the emulator opened without a game) runs from
// `folder`. Hold the folder's install lock meanwhile, so that no install is between its look at
// the notes and its end. On a file system without locks the note holds nothing.
Result<RunNote> note_run(const std::filesystem::path& folder, std::string_view what);

// What runs from `folder` now, as the notes say, each as note_run was given it; the notes of runs
// that have ended are removed. Hold the folder's install lock meanwhile.
std::vector<std::string> runs_from(const std::filesystem::path& folder);

}  // namespace engines
