#include "shell/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "shell/config.h"
#include "shell/embedded.h"

namespace shell::tray {

namespace {

// The few functions of libayatana-appindicator3 (or libappindicator3) the tray needs; the
// library is optional on a desktop, so it is looked up at run time.
struct Indicator {
    void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(void* indicator, int status) = nullptr;
    void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
    void (*set_title)(void* indicator, const char* title) = nullptr;
    void (*set_icon_theme_path)(void* indicator, const char* path) = nullptr;
};

constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;

Result<Indicator> load_indicator() {
    void* library = nullptr;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
        if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!library) return fail("bibliothèque d'indicateur introuvable (libayatana-appindicator3)");
    Indicator indicator;
    indicator.create = reinterpret_cast<decltype(indicator.create)>(dlsym(library, "app_indicator_new"));
    indicator.set_status = reinterpret_cast<decltype(indicator.set_status)>(dlsym(library, "app_indicator_set_status"));
    indicator.set_menu = reinterpret_cast<decltype(indicator.set_menu)>(dlsym(library, "app_indicator_set_menu"));
    indicator.set_title = reinterpret_cast<decltype(indicator.set_title)>(dlsym(library, "app_indicator_set_title"));
    indicator.set_icon_theme_path =
        reinterpret_cast<decltype(indicator.set_icon_theme_path)>(dlsym(library, "app_indicator_set_icon_theme_path"));
    if (!indicator.create || !indicator.set_status || !indicator.set_menu || !indicator.set_title ||
        !indicator.set_icon_theme_path)
        return fail("bibliothèque d'indicateur incomplète");
    return indicator;
}

// The indicator takes its icon by name from a folder, so the embedded tray icon is written
// to the user's runtime folder.
Result<std::filesystem::path> write_icon() {
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "kestrova-tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    auto png = embedded::tray_icon_png();
    std::ofstream out(dir / "kestrova-tray.png", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) return fail(fmt::format("écriture de l'icône impossible dans {}", dir.string()));
    return dir;
}

GtkWidget* menu_item(const char* text, std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), action,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    return item;
}

Result<GDBusConnection*> session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        return fail("bus de session D-Bus indisponible (" + message + ")");
    }
    return bus;
}

bool has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

Result<void> build(Handlers handlers) {
    auto indicator = TRY(load_indicator());
    // The indicator library accepts an icon even with no bus or no notification area, and the
    // icon is then shown nowhere: a window hidden to the tray could not be brought back.
    GDBusConnection* bus = TRY(session_bus());
    const bool watcher = has_owner(bus, WATCHER_NAME);

    GtkWidget* show = menu_item("Afficher Kestrova", new std::function<void()>(handlers.show));
    GtkWidget* quit = menu_item("Quitter", new std::function<void()>(handlers.quit));
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);

    auto icon_dir = write_icon();
    void* tray = indicator.create("kestrova-tray", icon_dir ? "kestrova-tray" : "", CATEGORY_APPLICATION_STATUS);
    if (!tray) return fail("création de l'indicateur impossible");
    if (icon_dir) indicator.set_icon_theme_path(tray, icon_dir->c_str());
    indicator.set_title(tray, "Kestrova");  // shown as the item's tooltip by StatusNotifier hosts
    indicator.set_menu(tray, GTK_MENU(menu));
    indicator.set_status(tray, STATUS_ACTIVE);
    // The indicator registers itself again when a notification area appears; whether one is
    // there at all is read from the bus, since the indicator does not say when it leaves.
    using Connected = std::function<void(bool)>;
    g_signal_connect_data(
        G_OBJECT(tray), "connection-changed",
        G_CALLBACK(+[](GObject*, gboolean connected, gpointer data) { (*static_cast<Connected*>(data))(connected); }),
        new Connected(handlers.connected), [](gpointer data, GClosure*) { delete static_cast<Connected*>(data); },
        GConnectFlags(0));
    g_bus_watch_name_on_connection(
        bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) { (*static_cast<Connected*>(data))(true); },
        [](GDBusConnection*, const char*, gpointer data) { (*static_cast<Connected*>(data))(false); },
        new Connected(handlers.connected), [](gpointer data) { delete static_cast<Connected*>(data); });
    g_object_unref(bus);
    if (!watcher) return fail(fmt::format("aucune zone de notification ({}) sur le bus de session", WATCHER_NAME));
    return {};
}

}  // namespace shell::tray
