/*
 * Finds the per-user data and configuration folders by XDG rules, falling back to the home folder
 * from HOME or the password database. The application folders are created with their parents on
 * every call. Each step passes its failure text on through Result.
 */
#include "app_data.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace commands {

namespace {

// A set, non-empty HOME wins. Otherwise the password entry is read into a 4096-byte buffer, and a
// failed lookup gives nothing.
std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
    // Only an absolute value counts, so a relative XDG_DATA_HOME such as "data" falls back to home
    // / fallback.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    auto home = home_dir();
    if (!home) return fail("Dossier personnel introuvable : impossible de situer les données de l'application");
    return *home / fallback;
}

Result<std::filesystem::path> create_dirs(std::filesystem::path dir) {
    std::error_code ec;
    // An existing folder is no error; any other failure returns the system's message.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    return dir;
}

}  // namespace

Result<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> app_data() {
    auto base = TRY(user_data_dir());
    return create_dirs(base / APP_ID);
}

Result<std::filesystem::path> backups_dir() {
    auto base = TRY(app_data());
    return create_dirs(base / "backups");
}

Result<std::filesystem::path> logs_dir() {
    auto base = TRY(app_data());
    return create_dirs(base / "logs");
}

std::optional<std::filesystem::path> vita_marker(std::string_view title_id) {
    // Letters and digits only, so "../x" or "a/b" is refused and the id stays one name inside
    // vita_installed.
    if (title_id.empty()) return std::nullopt;
    for (char c : title_id) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return std::nullopt;
    }
    // user_data_dir rather than app_data, so asking for the marker creates no folder.
    auto base = user_data_dir();
    if (!base) return std::nullopt;
    return *base / APP_ID / "vita_installed" / std::string(title_id);
}

}  // namespace commands
