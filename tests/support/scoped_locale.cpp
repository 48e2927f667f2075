/*
 * Saves the current locale, compiles the named one with localedef into a folder that LOCPATH
 * points at, and sets it. The destructor restores the saved locale and clears LOCPATH.
 */
#include "scoped_locale.h"

#include <clocale>
#include <cstdlib>

ScopedLocale::ScopedLocale(const std::filesystem::path& folder, const std::string& name) {
    previous_ = std::setlocale(LC_ALL, nullptr);
    std::filesystem::create_directories(folder);
    setenv("LOCPATH", folder.c_str(), 1);
    std::string command =
        "localedef -i " + name + " -f UTF-8 '" + (folder / (name + ".UTF-8")).string() + "' >/dev/null 2>&1";
    active_ = std::system(command.c_str()) == 0 && std::setlocale(LC_ALL, (name + ".UTF-8").c_str()) != nullptr;
}

ScopedLocale::~ScopedLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
    unsetenv("LOCPATH");
}
