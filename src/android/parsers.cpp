#include "android/parsers.h"

#include "util/text.h"

namespace android {

void to_json(Json& json, const AvdInfo& avd) {
    json = Json{{"name", avd.name}, {"device", nullptr}, {"target", nullptr}};
    if (avd.device) json["device"] = *avd.device;
    if (avd.target) json["target"] = *avd.target;
}

void to_json(Json& json, const SystemImageInfo& image) {
    json = Json{{"package", image.package},
                {"description", image.description},
                {"installed", image.installed},
                {"host_compatible", image.host_compatible}};
}

void to_json(Json& json, const DeviceDefinition& device) { json = Json{{"id", device.id}, {"name", device.name}}; }

namespace {

// Lines end at a line feed, with a carriage return before it dropped (Windows builds of the
// tools); the last line needs no line feed, and an empty text has no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The avdmanager listings separate their records with a row of nine hyphens.
std::vector<std::string_view> blocks_of(std::string_view text) {
    constexpr std::string_view kSeparator = "---------";
    std::vector<std::string_view> blocks;
    for (;;) {
        auto at = text.find(kSeparator);
        blocks.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return blocks;
        text = text.substr(at + kSeparator.size());
    }
}

// "Key: value" with both sides trimmed; the value may hold further colons.
std::optional<std::pair<std::string, std::string>> key_value(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{text::trim(line.substr(0, colon)), text::trim(line.substr(colon + 1))};
}

// The text between the first double quote and the next one, if both are there.
std::optional<std::string> quoted(std::string_view text) {
    auto open = text.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(open + 1, close - open - 1));
}

std::vector<std::string> split(std::string_view line, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        auto at = line.find(separator);
        pieces.emplace_back(line.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        line = line.substr(at + 1);
    }
}

// The words of a line, cut at runs of Unicode white space.
std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::u32string current;
    for (char32_t c : text::to_u32(line)) {
        if (!text::is_unicode_space(c)) {
            current += c;
        } else if (!current.empty()) {
            words.push_back(text::from_u32(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(text::from_u32(current));
    return words;
}

}  // namespace

std::vector<AvdInfo> parse_avd_list(std::string_view output) {
    // avdmanager puts no separator between the last readable device and the heading of the ones
    // it could not load: that heading ends a block too.
    constexpr std::string_view kBrokenHeading = "The following Android Virtual Devices could not be loaded:";
    std::vector<AvdInfo> avds;
    for (auto block : blocks_of(output)) {
        std::optional<std::string> name, device, target;
        auto finish = [&] {
            if (name) avds.push_back({*name, device, target});
            name.reset();
            device.reset();
            target.reset();
        };
        for (auto line : lines_of(block)) {
            if (text::trim(line) == kBrokenHeading) {
                finish();
                continue;
            }
            auto pair = key_value(line);
            if (!pair) continue;
            auto& [key, value] = *pair;
            if (key == "Name")
                name = value;
            else if (key == "Device")
                device = value;
            else if (key == "Target")
                target = value;
        }
        finish();
    }
    return avds;
}

std::vector<DeviceDefinition> parse_device_list(std::string_view output) {
    std::vector<DeviceDefinition> devices;
    for (auto block : blocks_of(output)) {
        std::optional<std::string> id, name;
        for (auto raw : lines_of(block)) {
            std::string line = text::trim(raw);
            // `id: 12 or "pixel_6"`: the quoted word is what avdmanager takes back.
            if (line.starts_with("id:")) {
                if (auto found = quoted(std::string_view(line).substr(3))) id = std::move(found);
                continue;
            }
            auto pair = key_value(line);
            if (pair && pair->first == "Name") name = pair->second;
        }
        if (id && name) devices.push_back({*id, *name});
    }
    return devices;
}

std::vector<SystemImageInfo> parse_system_images(std::string_view output) {
    enum class Section { None, Installed, Available } section = Section::None;
    std::vector<SystemImageInfo> images;
    for (auto line : lines_of(output)) {
        std::string heading = text::trim(line);
        // The later "Available Updates:" heading changes nothing: its rows are no system images.
        if (heading == "Installed packages:") {
            section = Section::Installed;
            continue;
        }
        if (heading == "Available Packages:") {
            section = Section::Available;
            continue;
        }
        if (section == Section::None) continue;

        auto columns = split(line, '|');
        for (auto& column : columns) column = text::trim(column);
        if (columns.size() < 3 || !columns[0].starts_with("system-images;")) continue;
        std::string_view abi = std::string_view(columns[0]).substr(columns[0].rfind(';') + 1);
        images.push_back(
            {columns[0], columns[2], section == Section::Installed, abi != "arm64-v8a" && abi != "armeabi-v7a"});
    }
    return images;
}

std::vector<std::string> parse_adb_devices(std::string_view output) {
    std::vector<std::string> serials;
    auto lines = lines_of(output);
    // The first line is the heading "List of devices attached".
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto words = words_of(lines[i]);
        if (words.size() < 2) continue;
        // Only emulators that are ready: physical devices and "offline" ones are left out.
        if (words[1] == "device" && words[0].starts_with("emulator-")) serials.push_back(words[0]);
    }
    return serials;
}

std::optional<std::string> parse_avd_name(std::string_view output) {
    auto lines = lines_of(output);
    if (lines.empty()) return std::nullopt;
    std::string name = text::trim(lines.front());
    if (name.empty() || name == "OK") return std::nullopt;
    return name;
}

}  // namespace android
