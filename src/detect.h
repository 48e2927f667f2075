// Finding emulators the user installed outside the program, and whether the firmware files some
// emulators need are present: a system's BIOS files in its chosen folder, the Switch key file in
// the folders of the known Switch emulators. Only file status is queried, except for the BIOS
// folder, which is walked two levels deep.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/systems.h"
#include "util/json.h"

namespace detect {

// One emulator found on disk.
struct DetectedEngine {
    std::string system;  // the system id
    std::string path;    // the executable's full path as text
    std::string name;    // the executable name of the row that matched
};

// Whether a Switch key file was found, and the first one.
struct KeysStatus {
    bool found = false;
    std::optional<std::string> path;
};

// A system's BIOS patterns split into those a file of its folder satisfies and the others.
struct BiosStatus {
    std::vector<std::string> required;
    std::optional<std::string> dir;
    std::vector<std::string> found;
    std::vector<std::string> missing;
};

// The folders searched for a row after PATH: ~/.local/bin, ~/Applications, /usr/games, /opt,
// then ~/<name> for each executable name (and a few release folder names). Folders whose base
// is unknown are left out.
std::vector<std::filesystem::path> candidate_dirs(const engines::systems::SystemDef& row);

// For every system in table order, the first existing regular file (links followed) named like
// one of the row's executables: names tried in the row's order, and for each name the absolute
// folders of PATH, then the candidate folders. At most one record per system.
std::vector<DetectedEngine> detect_engines();

// The lower-cased names of the regular files in `dir` and in its sub-folders (links not
// followed); none when the folder cannot be read.
std::vector<std::string> check_bios(const std::filesystem::path& dir);

// The row's BIOS patterns ("scph|bios|rom": any of the prefixes) checked against `dir`.
BiosStatus bios_status(const engines::systems::SystemDef& row, const std::optional<std::string>& dir);

// The first prod.keys under system/ or keys/ of a known Switch emulator's folder in the user's
// configuration folder, then in the data folder.
KeysStatus switch_keys_status();

}  // namespace detect

Json to_json_value(const detect::DetectedEngine& engine);
Json to_json_value(const detect::KeysStatus& status);
Json to_json_value(const detect::BiosStatus& status);
