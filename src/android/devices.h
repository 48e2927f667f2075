// What the ten Android commands do, on top of the SDK tools: list, create, delete, start and stop
// virtual devices, list and install system images, install APK files. No state is kept: what
// runs is asked of adb every time. Every function but launch_avd and system_image_install runs
// tools to their end: call them on the blocking pool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "android/parsers.h"
#include "util/result.h"

namespace android {

// One running emulator: its adb serial and the virtual device it runs.
struct RunningAvd {
    std::string serial;
    std::string name;
};

// The running emulators that answer with their AVD name, in adb's order; a failed `adb devices`
// is the error, an emulator that cannot be asked is left out.
Result<std::vector<RunningAvd>> running_avd_names(const std::filesystem::path& sdk);

Result<std::vector<AvdInfo>> list_avds();
Result<std::vector<DeviceDefinition>> list_device_definitions();
Result<std::vector<SystemImageInfo>> list_system_images();
Result<std::vector<std::string>> running_avds();

// Every argument is checked before avdmanager starts.
Result<void> create_avd(std::string_view name, std::string_view package, std::string_view device_id);
Result<void> delete_avd(std::string_view name);

// A tool run prepared but not started.
struct ToolRun {
    std::filesystem::path program;
    std::vector<std::string> args;
};
// The sdkmanager run that installs a checked system-image package (quick: no tool runs).
Result<ToolRun> system_image_install(std::string_view package);

// Asks the first emulator running the AVD named exactly `name` to shut down.
Result<void> stop_avd(std::string_view name);
// Installs (or replaces) an APK, given by its absolute path, on the running AVD `name`.
Result<void> install_apk(std::string_view name, std::string_view apk_path);

// Starts the emulator on the AVD without waiting for it or tracking it (quick: any thread).
Result<void> launch_avd(std::string_view name);

}  // namespace android
