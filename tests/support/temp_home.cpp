/*
 * Makes a unique folder under the system temporary directory, saves the five variables, and points
 * them at its subfolders. The destructor puts back each saved value, unsets the ones that were
 * absent, then deletes the tree.
 */
#include "temp_home.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// The indexes match those of saved_ and had_, which both hold five elements.
const char* const kVariables[5] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                                   "DBUS_SESSION_BUS_ADDRESS"};
}

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Saved before any setenv below, so the destructor restores the values from before this guard.
    for (int i = 0; i < 5; ++i) {
        if (const char* v = std::getenv(kVariables[i])) {
            had_[i] = true;
            saved_[i] = v;
        }
    }
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "runtime");
    // Programs started by a test (an emulator's toolkit) refuse a runtime folder others can read
    // and fall back to one of their own in /tmp, which nothing would remove.
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Keyring tests run inside a D-Bus session of their own and keep it.
    if (!std::getenv("KESTROVA_KEEP_SESSION_BUS")) {
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

TempHome::~TempHome() {
    for (int i = 0; i < 5; ++i) {
        if (had_[i])
            setenv(kVariables[i], saved_[i].c_str(), 1);
        else
            unsetenv(kVariables[i]);
    }
    std::error_code ec;
    // Gives the owner full access to the root before removing it. The error code keeps failures
    // from throwing out of the destructor.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::data_dir() const { return root_ / "data" / "com.orvandel.kestrova"; }

std::filesystem::path TempHome::write(const std::filesystem::path& relative, const std::string& content) const {
    // Absolute paths are used as given, and relative ones go under the root rather than under
    // HOME.
    auto path = relative.is_absolute() ? relative : root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}
