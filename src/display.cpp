/*
 * Turns display options into Dolphin -C settings and gathers monitor refresh rates from xrandr.
 * dolphin_args maps option names through two fixed tables, skipping any unset or unknown option.
 * parse_xrandr walks the query output line by line, remembering the last connected output and
 * keeping the starred rate of each mode line. match_monitors pairs shell monitors with those modes
 * by size, else by position, and tracks the highest rate. monitors_from_modes gives one monitor
 * per output from its first mode.
 */
#include "display.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "util/process.h"
#include "util/text.h"

namespace display {

namespace {

// Preset name → the emulator's internal resolution multiplier.
constexpr std::array<std::pair<std::string_view, int>, 6> RESOLUTION_PRESETS = {{
    {"native", 1},
    {"720p", 2},
    {"1080p", 3},
    {"1440p", 4},
    {"2160p", 6},
    {"max", 8},
}};

// Names map to the numbers written into GFX.Settings.AspectRatio; an unknown name adds no setting.
constexpr std::array<std::pair<std::string_view, int>, 4> ASPECT_RATIOS = {{
    {"auto", 0},
    {"16:9", 1},
    {"4:3", 2},
    {"stretch", 3},
}};

// Linear search; the first matching name wins, and an absent one gives nothing.
template <std::size_t N>
std::optional<int> lookup(const std::array<std::pair<std::string_view, int>, N>& table, std::string_view name) {
    for (const auto& [key, value] : table)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<int> resolution_multiplier(const DisplayOptions& options) {
    // Requires resolution_preset to be set; dolphin_args checks it before calling.
    const auto& preset = *options.resolution_preset;
    if (preset == "custom") {
        if (!options.resolution_custom) return std::nullopt;
        // A custom value is held to 1–8: 12 becomes 8, 0 becomes 1.
        return std::clamp<int>(*options.resolution_custom, 1, 8);
    }
    return lookup(RESOLUTION_PRESETS, preset);  // "auto" is not in the table: nothing
}

// The shortest plain decimal that reads back to the same value: 1, 1.5, 0.05. std::to_chars,
// unlike printf, never writes the desktop locale's decimal comma.
std::string plain_decimal(double value) {
    std::array<char, 64> buffer{};
    // Fixed format with no precision gives the shortest round-trip digits, so 150 / 100 prints
    // "1.5"; the "0" fallback covers only a value too long for 64 characters.
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (error != std::errc()) return "0";
    return std::string(buffer.data(), end);
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    // The same six characters as C-locale isspace, without depending on the locale.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Runs of blanks separate words and no empty word is produced, so leading indentation
    // vanishes.
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) result.push_back(line.substr(start, i - start));
    }
    return result;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "1920x1080" or "1920x1080i" → width and height.
std::optional<std::pair<std::uint32_t, std::uint32_t>> mode_size(std::string_view word) {
    auto x = word.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    std::string_view height = word.substr(x + 1);
    while (!height.empty() && is_ascii_letter(height.back())) height.remove_suffix(1);
    auto w = text::parse_whole<std::uint32_t>(word.substr(0, x));
    auto h = text::parse_whole<std::uint32_t>(height);
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

std::optional<double> marked_rate(std::string_view word) {
    // xrandr marks the current rate with * and the preferred one with +; "60.00*+" becomes 60.00.
    auto mark = [](char c) { return c == '*' || c == '+'; };
    while (!word.empty() && mark(word.front())) word.remove_prefix(1);
    while (!word.empty() && mark(word.back())) word.remove_suffix(1);
    return text::parse_whole<double>(word);
}

// Runs xrandr and answers what it printed; nothing when it cannot run. Its exit status does not
// matter, only its output.
std::optional<std::string> run_xrandr() {
    auto ran = process::run_and_capture({"xrandr", "--query"});
    if (!ran) return std::nullopt;
    return std::move(ran->out);
}

}  // namespace

std::vector<std::string> dolphin_args(const DisplayOptions& options) {
    std::vector<std::string> args;
    auto add = [&](std::string setting) {
        args.emplace_back("-C");
        args.push_back(std::move(setting));
    };
    // "auto", an unknown preset, or "custom" with no value adds no resolution setting.
    if (options.resolution_preset)
        if (auto multiplier = resolution_multiplier(options))
            add(fmt::format("GFX.Settings.InternalResolution={}", *multiplier));
    if (options.vsync) add(fmt::format("GFX.Hardware.VSync={}", *options.vsync ? "True" : "False"));
    if (options.speed_limit_percent)
        add("Dolphin.Core.EmulationSpeed=" + plain_decimal(static_cast<double>(*options.speed_limit_percent) / 100.0));
    if (options.aspect_ratio)
        if (auto aspect = lookup(ASPECT_RATIOS, *options.aspect_ratio))
            add(fmt::format("GFX.Settings.AspectRatio={}", *aspect));
    return args;
}

std::vector<DisplayMode> parse_xrandr(std::string_view raw) {
    std::string output = text::utf8_lossy(raw);
    std::vector<DisplayMode> modes;
    std::optional<std::string> current_output;
    std::string_view rest = output;
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // A last line without a newline is still handled, after which rest is empty and the loop
        // ends.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        // Indentation marks a mode line; every other line resets the current output, so modes
        // under a disconnected output or a Screen line are skipped.
        bool mode_line = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!mode_line) {
            current_output.reset();
            // " connected" with its blank, so that "disconnected" does not match.
            if (line.find(" connected") != std::string_view::npos) {
                auto first = words(line);
                // The output name is the first word: "HDMI-1 connected primary 1920x1080+0+0"
                // gives "HDMI-1".
                if (!first.empty()) current_output = std::string(first[0]);
            }
            continue;
        }
        if (!current_output) continue;
        auto parts = words(line);
        if (parts.empty()) continue;
        auto size = mode_size(parts[0]);
        if (!size) continue;
        // Only starred words count; a line with several starred words adds one entry for each.
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].find('*') == std::string_view::npos) continue;
            if (auto rate = marked_rate(parts[i])) modes.push_back({*current_output, size->first, size->second, *rate});
        }
    }
    return modes;
}

std::vector<DisplayMode> query_os_modes() {
    auto output = run_xrandr();
    if (!output) return {};
    return parse_xrandr(*output);
}

void to_json(Json& json, const MonitorInfo& info) {
    json = Json::object();
    json["name"] = info.name;
    json["width"] = info.width;
    json["height"] = info.height;
    json["scale_factor"] = info.scale_factor;
    json["refresh_hz"] = info.refresh_hz ? Json(*info.refresh_hz) : Json(nullptr);
}

void to_json(Json& json, const DisplayInfo& info) {
    json = Json::object();
    json["monitors"] = info.monitors;
    json["max_refresh_hz"] = info.max_refresh_hz ? Json(*info.max_refresh_hz) : Json(nullptr);
}

DisplayInfo match_monitors(const std::vector<ShellMonitor>& monitors, const std::vector<DisplayMode>& modes) {
    DisplayInfo info;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& monitor = monitors[i];
        const DisplayMode* mode = nullptr;
        for (const auto& candidate : modes) {
            if (candidate.width == monitor.width && candidate.height == monitor.height) {
                mode = &candidate;
                break;
            }
        }
        // With no mode of the same size, the i-th mode is used: a 2560x1440 monitor at index 0
        // takes the first mode of the list.
        if (!mode && i < modes.size()) mode = &modes[i];

        MonitorInfo entry;
        // Unnamed monitors are numbered from 1 in list order.
        entry.name = monitor.name ? *monitor.name : fmt::format("Écran {}", i + 1);
        entry.width = monitor.width;
        entry.height = monitor.height;
        entry.scale_factor = monitor.scale_factor;
        if (mode) entry.refresh_hz = mode->refresh_hz;
        // NaN rates stay out of the maximum; value_or seeds it with the first usable rate.
        if (entry.refresh_hz && !std::isnan(*entry.refresh_hz))
            info.max_refresh_hz = std::max(info.max_refresh_hz.value_or(*entry.refresh_hz), *entry.refresh_hz);
        info.monitors.push_back(std::move(entry));
    }
    return info;
}

std::vector<ShellMonitor> monitors_from_modes(const std::vector<DisplayMode>& modes) {
    std::vector<ShellMonitor> monitors;
    std::vector<std::string_view> seen;
    for (const auto& mode : modes) {
        // The views point into the modes' strings, which outlive this loop; only the first mode
        // seen for each output makes a monitor.
        if (std::find(seen.begin(), seen.end(), mode.output_name) != seen.end()) continue;
        seen.push_back(mode.output_name);
        // The scale factor is fixed at 1.0 for every monitor built here.
        monitors.push_back({mode.output_name, mode.width, mode.height, 1.0});
    }
    return monitors;
}

}  // namespace display
