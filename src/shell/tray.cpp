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
    g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                              (*static_cast<std::function<void()>*>(data))();
                          }),
                          action, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                          GConnectFlags(0));
    return item;
}

}  // namespace

Result<void> build(Handlers handlers) {
    auto indicator = TRY(load_indicator());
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
    return {};
}

}  // namespace shell::tray
