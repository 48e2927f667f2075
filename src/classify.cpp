#include "classify.h"

#include <array>
#include <string_view>
#include <vector>

#include "disc/boot_file.h"
#include "disc/cue.h"
#include "disc/file_io.h"
#include "disc/gamecube.h"
#include "disc/iso9660.h"
#include "disc/vita_package.h"
#include "util/text.h"

namespace classify {

namespace {

using engines::types::System;
namespace fs = std::filesystem;

struct PathHint {
    System system;
    std::array<std::string_view, 8> keywords;  // unused slots are empty
};

// Folder names people give their collections, for images whose headers do not settle the
// system. Visited in this order; whole path components only.
constexpr std::array<PathHint, 7> PATH_HINTS{{
    {System::Ps2, {"ps2", "playstation 2", "playstation2"}},
    {System::Ps1, {"psx", "ps1", "psone", "playstation 1", "playstation1"}},
    {System::Psp, {"psp"}},
    {System::Dreamcast, {"dreamcast"}},
    {System::Saturn, {"saturn", "sega saturn", "segasaturn"}},
    {System::PcEngine, {"pce", "pcengine", "pc engine", "pc-engine", "turbografx", "turbografx-16", "tg16", "pcecd"}},
    {System::Xbox, {"xbox"}},
}};

// Above this a CHD without a path hint is taken for a DVD image (PS2) rather than a CD (PS1).
constexpr std::uint64_t LARGEST_PS1_CHD = 1'258'291'200;

std::optional<Classified> only(std::optional<System> system) {
    if (!system) return std::nullopt;
    return Classified{*system};
}

std::optional<Classified> from_disc_info(const std::optional<disc::DiscInfo>& info) {
    if (!info) return std::nullopt;
    Classified result{System::GamecubeWii};
    result.kind = info->kind;
    result.game_id = info->id;
    return result;
}

std::optional<Classified> iso_image(const fs::path& path, std::uint64_t size) {
    if (auto gamecube = from_disc_info(disc::read_disc_info(path))) return gamecube;
    if (auto iso = classify_iso(path, size)) return iso;
    // Only the systems whose discs are plain ISO images can be taken from a folder name here.
    auto hint = hint_from_path(path);
    if (hint == System::Ps1 || hint == System::Ps2 || hint == System::Psp || hint == System::Xbox) return only(hint);
    return std::nullopt;
}

}  // namespace

std::optional<System> hint_from_path(const fs::path& path) {
    std::string lowered = text::unicode_lower(text::path_text(path));
    for (char& c : lowered)
        if (c == '\\') c = '/';
    std::vector<std::string_view> components;
    std::string_view rest = lowered;
    for (;;) {
        auto slash = rest.find('/');
        components.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    for (const auto& row : PATH_HINTS)
        for (std::string_view keyword : row.keywords)
            if (!keyword.empty())
                for (std::string_view component : components)
                    if (component == keyword) return row.system;
    return std::nullopt;
}

std::optional<System> cartridge_system(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    // As the path library reads an extension: none for a name that only starts with its dot.
    if (dot == std::string_view::npos || dot == 0 || !text::is_valid_utf8(file_name)) return std::nullopt;
    std::string ext = text::ascii_lower(file_name.substr(dot + 1));
    if (ext == "iso" || ext == "chd" || ext == "vpk" || ext == "cue" || ext == "bin") return std::nullopt;
    auto system = engines::types::system_for_extension(ext);
    // PlayStation playlists take a folder's hint; GameCube and Wii files are read.
    if (!system || *system == System::Ps1 || *system == System::GamecubeWii) return std::nullopt;
    return system;
}

std::optional<Classified> classify(const fs::path& path, std::uint64_t size) {
    std::string name = path.filename().native();
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    if (text::ascii_iequals(name, "eboot.bin")) return classify_boot_file(path);

    auto extension = disc::extension_text(path);
    if (!extension) return std::nullopt;
    std::string ext = text::ascii_lower(*extension);

    if (ext == "iso") return iso_image(path, size);
    if (ext == "chd") {
        if (auto hint = hint_from_path(path)) return only(hint);
        return only(size <= LARGEST_PS1_CHD ? System::Ps1 : System::Ps2);
    }
    if (ext == "vpk") return classify_vpk(path);
    if (ext == "cue") {
        if (is_saturn_disc(path)) return only(System::Saturn);
        return only(hint_from_path(path).value_or(System::Ps1));
    }
    if (ext == "bin") return std::nullopt;  // data tracks are reached through their cue sheet

    auto system = engines::types::system_for_extension(ext);
    if (!system) return std::nullopt;
    if (*system == System::Ps1) return only(hint_from_path(path).value_or(System::Ps1));  // m3u playlists
    if (*system == System::GamecubeWii) return from_disc_info(disc::read_disc_info(path));
    return only(cartridge_system(name));
}

}  // namespace classify
