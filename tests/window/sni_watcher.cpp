// A stand-in for the desktop's notification area in tests: owns the StatusNotifierWatcher name
// on the session bus, accepts every item and says a host is there. Prints "ready" once the
// name is owned, then runs until killed.
#include <gio/gio.h>

#include <cstdio>

namespace {

// The main function registers only the first interface of this description, so the watcher
// interface must stay first here.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    // Every method call, whether an item or a host registering, gets an empty reply and nothing is
    // stored, so the item list stays empty and no signal is sent.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // Of the declared properties only RegisteredStatusNotifierItems reaches this line, and it
    // always reads as an empty string array.
    return g_variant_new_strv(nullptr, 0);
}

// No set handler is given, as all three properties are read-only.
const GDBusInterfaceVTable VTABLE = {on_call, on_property, nullptr, {}};

}  // namespace

int main() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the process exits with 1 and never prints ready.
    if (!bus) return 1;
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &VTABLE, nullptr, nullptr,
                                      nullptr);
    // The unary plus turns the captureless lambda into the plain function pointer GIO expects.
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer) {
            std::puts("ready");
            // The flush is needed because stdout into a pipe or file is fully buffered, so the
            // waiting reader would not see the line.
            std::fflush(stdout);
        },
        nullptr, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
