#include "shell/restart.h"

#include <fmt/format.h>

#include "shell/config.h"
#include "util/process.h"

namespace shell::restart {

namespace {

// The new process must find the well-known name free, or it would only activate this one and
// exit. GApplication keeps the name until it ends, so it is given back first.
void release_instance_name(WindowApp& app) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.gtk_app));
    if (!bus) return;
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName",
                                                   g_variant_new("(s)", std::string(config::IDENTIFIER).c_str()),
                                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
}

}  // namespace

Result<void> restart(WindowApp& app) {
    if (app.program_path.empty()) return fail("Redémarrage impossible : chemin du programme inconnu");
    release_instance_name(app);
    auto started = process::spawn_detached({app.program_path.string()});
    if (!started) return fail(fmt::format("Redémarrage impossible : {}", started.error()));
    g_application_quit(G_APPLICATION(app.gtk_app));
    return {};
}

}  // namespace shell::restart
