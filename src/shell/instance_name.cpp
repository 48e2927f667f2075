#include "shell/instance_name.h"

#include <string>

#include "shell/config.h"

namespace shell::instance_name {

namespace {

// The bus answers at once; a bus that does not must not hold the main thread for long.
constexpr int BUS_WAIT_MS = 2000;
constexpr guint32 DO_NOT_QUEUE = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE

// The bus of a program that may own the name; null for one that never does.
GDBusConnection* owning_bus(WindowApp& app) {
    GApplication* application = G_APPLICATION(app.gtk_app);
    if (!application || (g_application_get_flags(application) & G_APPLICATION_NON_UNIQUE)) return nullptr;
    return g_application_get_dbus_connection(application);
}

void call_bus(GDBusConnection* bus, const char* method, GVariant* arguments) {
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, BUS_WAIT_MS, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
}

}  // namespace

void release(WindowApp& app) {
    if (GDBusConnection* bus = owning_bus(app))
        call_bus(bus, "ReleaseName", g_variant_new("(s)", std::string(config::IDENTIFIER).c_str()));
}

void take_back(WindowApp& app) {
    if (GDBusConnection* bus = owning_bus(app))
        call_bus(bus, "RequestName", g_variant_new("(su)", std::string(config::IDENTIFIER).c_str(), DO_NOT_QUEUE));
}

}  // namespace shell::instance_name
