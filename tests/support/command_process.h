// A command line (kestrova-cmd and its arguments, through the shell) run in a process of its own,
// started now and read to its end later, so that several can run at once.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

class CommandProcess {
public:
    explicit CommandProcess(const std::string& command) : pipe_(::popen((command + " 2>&1").c_str(), "r")) {}
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;
    ~CommandProcess() { (void)finish(); }

    // What it printed (the answer, or the rejection), after "failed: " when it did not end with
    // status 0.
    std::string finish() {
        if (!pipe_) return output_;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe_)) output_.append(buffer, n);
        int status = ::pclose(pipe_);
        pipe_ = nullptr;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output_ = "failed: " + output_;
        return output_;
    }

private:
    FILE* pipe_;
    std::string output_;
};
