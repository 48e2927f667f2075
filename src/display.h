// How an emulator shows a game: the display options of one launch, their translation into the
// GameCube/Wii emulator's configuration overrides, the outputs' current modes as xrandr reports
// them, and the monitors with their refresh rates for the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace display {

// The display choices of one launch; an absent field leaves the emulator's own setting alone.
struct DisplayOptions {
    std::optional<std::string> resolution_preset;  // "auto", "native", "720p" … "max", "custom"
    std::optional<std::string> aspect_ratio;       // "auto", "16:9", "4:3", "stretch"
    std::optional<std::uint32_t> speed_limit_percent;
    std::optional<std::uint8_t> resolution_custom;  // multiplier for the "custom" preset
    std::optional<bool> vsync;
};

// The "-C" overrides of the GameCube/Wii emulator, two texts per setting; unknown names add
// nothing. Numbers are written the same in every locale.
std::vector<std::string> dolphin_args(const DisplayOptions& options);

// The current mode of one connected output.
struct DisplayMode {
    std::string output_name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refresh_hz = 0;

    bool operator==(const DisplayMode&) const = default;
};

// Reads `xrandr --query` output: one mode per rate marked current ("*") under a connected output.
std::vector<DisplayMode> parse_xrandr(std::string_view output);

// Runs `xrandr --query` and reads it; an empty list when it cannot be run. Blocking.
std::vector<DisplayMode> query_os_modes();

// A monitor as the window shell lists it.
struct ShellMonitor {
    std::optional<std::string> name;
    std::uint32_t width = 0;   // physical pixels
    std::uint32_t height = 0;  // physical pixels
    double scale_factor = 1;
};

struct MonitorInfo {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1;
    std::optional<double> refresh_hz;
};
void to_json(Json& json, const MonitorInfo& info);

struct DisplayInfo {
    std::vector<MonitorInfo> monitors;
    std::optional<double> max_refresh_hz;
};
void to_json(Json& json, const DisplayInfo& info);

// Gives each monitor the refresh rate of the first mode of its size, else of the mode at its
// own position; unnamed monitors are called "Écran N".
DisplayInfo match_monitors(const std::vector<ShellMonitor>& monitors, const std::vector<DisplayMode>& modes);

// The monitors of a desktop without the window: one per connected output, at its current mode.
std::vector<ShellMonitor> monitors_from_modes(const std::vector<DisplayMode>& modes);

}  // namespace display
