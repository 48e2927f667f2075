#include "program_start.h"

#include "app_data.h"
#include "commands/engine_settings.h"
#include "engines/folder_swap.h"
#include "engines/types.h"
#include "settings.h"
#include "util/files.h"

namespace program_start {

namespace {

// The emulator paths settings.json stores, read from the file alone: the secret store is not
// asked this early.
std::vector<std::filesystem::path> stored_engine_paths() {
    std::vector<std::filesystem::path> paths;
    auto file = settings::settings_path();
    if (!file) return paths;
    auto settings = settings::read_settings_from(*file);
    if (!settings) return paths;
    for (auto system : engines::types::System::all())
        if (auto path = commands::engine_path(*settings, system.id())) paths.emplace_back(*path);
    return paths;
}

}  // namespace

void prepare() {
    files::fail_writes_past_size_limit();
    // A copy may hold the service credentials; it should not wait for the next save to go.
    if (auto settings_file = settings::settings_path()) files::clear_dead_temporaries(settings_file->parent_path());
    // An emulator's install or update that was killed may have left a release, whole or in part,
    // beside its folder; every stored path runs from the folder itself, so what lies beside it can
    // go, but for a whole release that stored paths already name (see clear_stopped_replacements).
    if (auto data = commands::user_data_dir())
        engines::clear_stopped_replacements(*data / commands::APP_ID / "engines", stored_engine_paths());
}

}  // namespace program_start
