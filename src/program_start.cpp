#include "program_start.h"

#include "settings.h"
#include "util/files.h"

namespace program_start {

void prepare() {
    files::fail_writes_past_size_limit();
    // A copy may hold the service credentials; it should not wait for the next save to go.
    if (auto settings_file = settings::settings_path()) files::clear_dead_temporaries(settings_file->parent_path());
}

}  // namespace program_start
