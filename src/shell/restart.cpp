#include "shell/restart.h"

#include <fmt/format.h>

#include "shell/instance_name.h"
#include "util/process.h"

namespace shell::restart {

Result<void> restart(WindowApp& app) {
    if (app.program_path.empty()) return fail("Redémarrage impossible : chemin du programme inconnu");
    // The new process must find the name free, or it would only activate this one and exit.
    instance_name::release(app);
    auto started = process::spawn_detached({app.program_path.string()});
    if (!started) return fail(fmt::format("Redémarrage impossible : {}", started.error()));
    g_application_quit(G_APPLICATION(app.gtk_app));
    return {};
}

}  // namespace shell::restart
