#include "shell/lost_display.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shell/ending.h"

namespace shell::lost_display {

namespace {

WindowApp* watched = nullptr;  // set once, on the main thread, before any handler may run

// GDK reports an X error that no trap expected with this warning, then ends the process; the
// warning is the last moment the program has, so the end happens inside it.
constexpr std::string_view FATAL_X_ERROR = "received an X Window System error";
constexpr std::string_view ERROR_NAME_START = "The error was '";

// "BadDrawable (invalid Pixmap or Window parameter)" out of GDK's message, or the message's first line.
std::string error_name(std::string_view message) {
    auto start = message.find(ERROR_NAME_START);
    if (start != std::string_view::npos) {
        start += ERROR_NAME_START.size();
        auto end = message.find('\'', start);
        if (end != std::string_view::npos) return std::string(message.substr(start, end - start));
    }
    return std::string(message.substr(0, message.find('\n')));
}

// GTK logs through the structured writer: its warnings reach this, not a domain's handler.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & G_LOG_LEVEL_WARNING) {
        std::string_view domain, message;
        for (gsize i = 0; i < count; ++i) {
            std::string_view key = fields[i].key;
            if (fields[i].length >= 0) continue;  // only texts ending with a NUL are read
            if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
            if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
        }
        if (domain == "Gdk" && message.find(FATAL_X_ERROR) != std::string_view::npos)
            ending::end_in_place(*watched, fmt::format("erreur du serveur d'affichage : {}", error_name(message)));
    }
    return g_log_writer_default(level, fields, count, data);
}

// Xlib ends the process once this returns: it must not return. Nothing of GTK may be touched,
// the display being gone.
int on_display_lost(Display* display) {
    ending::end_in_place(*watched, fmt::format("la connexion à l'affichage {} est perdue",
                                               display ? DisplayString(display) : "?"));
}

// GTK destroys a window that another program destroyed; the program would then end with its
// last window.
void on_window_destroyed(GtkWidget*, gpointer) {
    ending::lost(*watched, "la fenêtre a été détruite par un autre programme");
}

}  // namespace

void watch(WindowApp& app) {
    watched = &app;
    if (app.window) g_signal_connect(app.window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
    g_log_set_writer_func(write_log, nullptr, nullptr);
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
}

}  // namespace shell::lost_display
