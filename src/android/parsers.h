// Readers of the Android SDK tools' text output (avdmanager, sdkmanager, adb). Pure functions:
// a line that does not fit is skipped, so none of them fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace android {

// One virtual device of `avdmanager list avd`.
struct AvdInfo {
    std::string name;
    std::optional<std::string> device;  // the hardware profile, as the tool words it
    std::optional<std::string> target;  // the Android target, as the tool words it
};

// One system-image package of `sdkmanager --list`.
struct SystemImageInfo {
    std::string package;  // always begins with "system-images;"
    std::string description;
    bool installed = false;       // listed among the installed packages
    bool host_compatible = true;  // false for ARM images, which this x86-64 host cannot run
};

// One hardware profile of `avdmanager list device`.
struct DeviceDefinition {
    std::string id;  // what `avdmanager create avd` takes after -d
    std::string name;
};

void to_json(Json& json, const AvdInfo& avd);
void to_json(Json& json, const SystemImageInfo& image);
void to_json(Json& json, const DeviceDefinition& device);

std::vector<AvdInfo> parse_avd_list(std::string_view output);
std::vector<DeviceDefinition> parse_device_list(std::string_view output);
std::vector<SystemImageInfo> parse_system_images(std::string_view output);
// The serials of the emulators that `adb devices` lists as ready ("device" state).
std::vector<std::string> parse_adb_devices(std::string_view output);
// The AVD name of `adb -s SERIAL emu avd name`; nothing for an empty reply or a bare "OK".
std::optional<std::string> parse_avd_name(std::string_view output);

}  // namespace android
