// TempHome: a fresh HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR for one test, so
// every test has its own application data folder and no Secret Service of the machine.
#pragma once

#include <filesystem>
#include <string>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const;  // the application data folder
    // Writes a file (creating its folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const;

private:
    std::filesystem::path root_;
    std::string saved_[5];
    bool had_[5] = {};
};

// Reads a whole file; empty when it is missing.
std::string read_file(const std::filesystem::path& path);
