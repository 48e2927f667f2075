#include "android/sdk.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "settings.h"
#include "util/text.h"

namespace android {

namespace {

constexpr std::size_t kMaxArgBytes = 128;

// An environment variable that names something: set, valid UTF-8 and not blank.
std::optional<std::string> named_by_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !text::is_valid_utf8(value) || text::is_blank(value)) return std::nullopt;
    return std::string(value);
}

bool allowed_in_arg(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '.' || c == ';' || c == '_';
}

}  // namespace

Result<std::string> configured_sdk_path() {
    auto settings = TRY(settings::load_settings());
    // The stored text is used as it is, surrounding blanks included: it is the folder the user chose.
    if (settings.android_sdk_path && !text::is_blank(*settings.android_sdk_path)) return *settings.android_sdk_path;
    for (const char* variable : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
        if (auto folder = named_by_environment(variable)) return *folder;
    return fail("SDK Android introuvable : configure son chemin dans Paramètres");
}

std::filesystem::path avdmanager_path(const std::filesystem::path& sdk) {
    return sdk / "cmdline-tools" / "latest" / "bin" / "avdmanager";
}

std::filesystem::path sdkmanager_path(const std::filesystem::path& sdk) {
    return sdk / "cmdline-tools" / "latest" / "bin" / "sdkmanager";
}

std::filesystem::path adb_path(const std::filesystem::path& sdk) { return sdk / "platform-tools" / "adb"; }

std::filesystem::path emulator_path(const std::filesystem::path& sdk) { return sdk / "emulator" / "emulator"; }

Result<std::string> safe_arg(std::string_view label, std::string_view value) {
    // A word that starts with "-" would be read by the tool as an option of its own.
    std::string trimmed = text::trim(value);
    bool accepted = !trimmed.empty() && trimmed.size() <= kMaxArgBytes && trimmed.front() != '-';
    for (char c : trimmed) accepted = accepted && allowed_in_arg(c);
    if (!accepted) return fail(fmt::format("{} invalide : caractères non autorisés", label));
    return trimmed;
}

}  // namespace android
