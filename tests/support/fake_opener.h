// FakeOpener: a fake xdg-open put first in PATH for one test, writing each call's argument
// count and first argument as one line of a file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_home.h"

class FakeOpener {
public:
    explicit FakeOpener(const TempHome& home) : log_(home.root() / "opened.txt") {
        auto bin = home.root() / "bin";
        std::filesystem::create_directories(bin);
        home.write(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + log_.string() + "'\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        saved_path_ = std::getenv("PATH");
        setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", saved_path_.c_str(), 1); }

    // The lines written so far, waiting a little for the detached child.
    std::string opened(std::size_t expected_lines) {
        for (int i = 0; i < 200; ++i) {
            auto content = read_file(log_);
            if (static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) >= expected_lines)
                return content;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_file(log_);
    }

private:
    std::filesystem::path log_;
    std::string saved_path_;
};
