#include "program_start.h"

#include "app_data.h"
#include "engines/folder_swap.h"
#include "settings.h"
#include "util/files.h"

namespace program_start {

void prepare() {
    files::fail_writes_past_size_limit();
    // A copy may hold the service credentials; it should not wait for the next save to go.
    if (auto settings_file = settings::settings_path()) files::clear_dead_temporaries(settings_file->parent_path());
    // An emulator's install or update that was killed may have left a whole release beside its
    // folder; every stored path runs from the folder itself, so what lies beside it can go.
    if (auto data = commands::user_data_dir())
        engines::clear_stopped_replacements(*data / commands::APP_ID / "engines");
}

}  // namespace program_start
