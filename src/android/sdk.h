// Where the Android SDK is and where its tools sit inside it, and the check that every word typed
// by the user passes before it becomes a tool argument. Nothing here starts a process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace android {

// The SDK folder: the setting android_sdk_path exactly as stored when it is not blank, else
// ANDROID_HOME, else ANDROID_SDK_ROOT; the settings' own error when they cannot be read.
Result<std::string> configured_sdk_path();

// The tools below the SDK folder. Nothing checks that they exist: a missing tool is a start
// failure of the run.
std::filesystem::path avdmanager_path(const std::filesystem::path& sdk);
std::filesystem::path sdkmanager_path(const std::filesystem::path& sdk);
std::filesystem::path adb_path(const std::filesystem::path& sdk);
std::filesystem::path emulator_path(const std::filesystem::path& sdk);

// The user's text without surrounding white space when it is 1 to 128 bytes of ASCII letters,
// digits, blanks, "-", ".", ";" and "_" not starting with "-"; otherwise
// "{label} invalide : caractères non autorisés".
Result<std::string> safe_arg(std::string_view label, std::string_view value);

}  // namespace android
