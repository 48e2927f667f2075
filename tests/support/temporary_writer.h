// TemporaryWriter: another process in the middle of a write, holding a temporary file made by
// files::create_temporary_in. Killed, it leaves the file exactly as a killed write does.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

class TemporaryWriter {
public:
    // Starts the process, which writes `content` into a new temporary file of `folder`.
    TemporaryWriter(const std::filesystem::path& folder, const std::string& content);
    ~TemporaryWriter();  // kills the process
    TemporaryWriter(const TemporaryWriter&) = delete;
    TemporaryWriter& operator=(const TemporaryWriter&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Ends the process with SIGKILL, midway through its write.
    void kill();

private:
    pid_t pid_ = -1;
    std::filesystem::path path_;
};
