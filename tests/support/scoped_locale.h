// Switches the process to a locale compiled for the test (glibc's `locales` package), the way a
// user's desktop does through GTK, and back when the guard goes away.
#pragma once

#include <filesystem>
#include <string>

class ScopedLocale {
public:
    // Builds `name` (for example "fr_FR") as UTF-8 in `folder` and makes it the process locale.
    ScopedLocale(const std::filesystem::path& folder, const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // Whether the locale could be built and set.
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};
