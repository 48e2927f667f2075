/*
 * Recognises PlayStation 3, 4 and 5 games from the path of a boot file and its surrounding folder
 * layout, and reads each game's id and title from its metadata. A USRDIR component in the path
 * means PS3, whose PARAM.SFO is looked up in the nearest PS3_GAME folder above the file. Otherwise
 * an sce_sys folder beside the file holds param.json for PS5 or param.sfo for PS4. All name
 * matching is ASCII case-insensitive through `ci_child`, and the folder name stands in for the
 * title whenever no title can be read.
 */
#include "disc/boot_file.h"

#include <map>
#include <string>

#include "disc/file_io.h"
#include "disc/sfo.h"
#include "util/json.h"
#include "util/text.h"

namespace classify {

namespace {

using engines::types::System;
namespace fs = std::filesystem;

// A missing key gives nothing rather than an empty string, so the callers' folder-name fallback
// applies.
std::optional<std::string> value_of(const std::map<std::string, std::string>& keys, const char* key) {
    auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    return it->second;
}

// The name of a folder as text; nothing for a path without one (such as the root).
std::optional<std::string> folder_name(const fs::path& folder) {
    // For the root "/" the filename is empty, so there is no title to take from it.
    auto name = folder.filename();
    if (name.empty()) return std::nullopt;
    return text::path_text(name);
}

bool has_component(const fs::path& path, std::string_view name) {
    // Every component is checked, the file's own name included.
    for (const auto& part : path)
        if (text::ascii_iequals(part.native(), name)) return true;
    return false;
}

// PS3: .../Game/PS3_GAME/USRDIR/EBOOT.BIN, with PARAM.SFO beside USRDIR.
std::optional<Classified> playstation3(const fs::path& path) {
    fs::path game_folder;
    // Walks upward while the path still has a relative part, stopping before the root: for
    // /g/Game/PS3_GAME/USRDIR/EBOOT.BIN it checks USRDIR, then finds PS3_GAME; the nearest match
    // wins.
    for (fs::path folder = path.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (text::ascii_iequals(folder.filename().native(), "PS3_GAME")) {
            game_folder = folder;
            break;
        }
    }
    if (game_folder.empty()) return std::nullopt;
    std::map<std::string, std::string> keys;
    // A missing or unreadable PARAM.SFO leaves the keys empty; the game still counts as PS3, with
    // the title "Game" from the example above.
    if (auto sfo = ci_child(game_folder, "PARAM.SFO"))
        if (auto bytes = disc::read_whole(*sfo)) keys = parse_sfo(*bytes);
    Classified result{System::Ps3};
    result.game_id = value_of(keys, "TITLE_ID");
    result.title = value_of(keys, "TITLE");
    if (!result.title) result.title = folder_name(game_folder.parent_path());
    return result;
}

// PS5: sce_sys/param.json; the title of the package's own default language, else "en-US".
Classified playstation5(const std::string& json_text, const fs::path& game_folder) {
    Classified result{System::Ps5};
    // With exceptions off, malformed text gives a discarded value, which is not an object, so only
    // the folder title is set.
    Json root = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (root.is_object()) {
        if (auto id = root.find("titleId"); id != root.end() && id->is_string())
            result.game_id = id->get<std::string>();
        if (auto params = root.find("localizedParameters"); params != root.end() && params->is_object()) {
            const Json* language = nullptr;
            // An entry found for the default language is used even when it holds no titleName;
            // "en-US" is tried only when no such entry exists.
            if (auto def = params->find("defaultLanguage"); def != params->end() && def->is_string())
                if (auto entry = params->find(def->get<std::string>()); entry != params->end()) language = &*entry;
            if (!language)
                if (auto entry = params->find("en-US"); entry != params->end()) language = &*entry;
            if (language && language->is_object())
                if (auto name = language->find("titleName"); name != language->end() && name->is_string())
                    result.title = name->get<std::string>();
        }
    }
    if (!result.title) result.title = folder_name(game_folder);
    return result;
}

}  // namespace

// Returns the first match in iteration order, whose sequence the filesystem library leaves
// unspecified; an error opening or reading the folder gives nothing.
std::optional<fs::path> ci_child(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    while (!ec && it != end) {
        if (text::ascii_iequals(text::path_text(it->path().filename()), name)) return it->path();
        it.increment(ec);
    }
    return std::nullopt;
}

std::optional<Classified> classify_boot_file(const fs::path& path) {
    // The PS3 answer is final: a USRDIR path without a PS3_GAME folder above it is not then tried
    // as PS4 or PS5.
    if (has_component(path, "USRDIR")) return playstation3(path);

    fs::path game_folder = path.parent_path();
    auto sce_sys = ci_child(game_folder, "sce_sys");
    if (!sce_sys) return std::nullopt;

    // param.json takes precedence; one that cannot be read or is not valid UTF-8 falls through to
    // the param.sfo check.
    if (auto json_path = ci_child(*sce_sys, "param.json"))
        if (auto bytes = disc::read_whole(*json_path); bytes && text::is_valid_utf8(*bytes))
            return playstation5(*bytes, game_folder);

    if (auto sfo_path = ci_child(*sce_sys, "param.sfo")) {
        auto bytes = disc::read_whole(*sfo_path);
        // An unreadable param.sfo gives no classification at all, unlike the PS3 case, which still
        // classifies the game.
        if (!bytes) return std::nullopt;
        auto keys = parse_sfo(*bytes);
        Classified result{System::Ps4};
        result.game_id = value_of(keys, "TITLE_ID");
        result.title = value_of(keys, "TITLE");
        if (!result.title) result.title = folder_name(game_folder);
        return result;
    }
    return std::nullopt;
}

}  // namespace classify
