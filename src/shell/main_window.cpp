/*
 * Builds the application's window around a WebKit view and connects the signals that govern it.
 * Navigation is held to local pages, and a dead web process is reloaded until a limit is reached,
 * after which a label replaces the view. A close either hides the window to the tray or starts the
 * program's end, and dragged files become page events. create() runs on the main thread and fills
 * app.window and app.web_view, which the window's destroy handler clears again; show() and the
 * close handler read them later. The web-process watch and the drop state are heap objects owned
 * by the view through object data, so they are freed with it.
 */
#include "shell/main_window.h"

#include <string>
#include <vector>

#include "applog.h"
#include "settings.h"
#include "shell/automation.h"
#include "shell/bridge.h"
#include "shell/close_setting.h"
#include "shell/config.h"
#include "shell/embedded.h"
#include "shell/ending.h"
#include "shell/permissions.h"
#include "shell/schemes.h"
#include "shell/web_process.h"

namespace shell::main_window {

namespace {

// Written by set_tray_ok and read by on_delete. It stays false until the tray reports its
// connection, so a close ends the program rather than hiding a window with no way back.
bool tray_ok = false;  // main thread only

// --- navigation -----------------------------------------------------------------------------

// The page may only ever show its own origin: links elsewhere and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Responses get WebKit's default handling because FALSE is returned; only navigations and
    // new-window requests are decided here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // New-window requests are refused outright. With on_create returning null and scripts barred
    // from opening windows, no second view is made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Whatever type reaches this point is a navigation action, and its request URI decides. A null
    // URI, or one permissions::is_local_page rejects, is ignored, so the view stays where it was.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && permissions::is_local_page(uri))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Answers WebKit's request for a new view with none, which drops the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Only the commit counts, not the load's end: from the commit on, the old document is gone whether
// or not the new one finishes loading.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowApp*>(data)->page_replaced();
}

// The origin and the window URL joined by one slash. Used for the first load and for each reload
// after the web process dies.
std::string entry_url() { return std::string(config::PAGE_ORIGIN) + "/" + std::string(config::WINDOW_URL); }

// --- the web process's death ------------------------------------------------------------------

// A graphics driver's fault or the out-of-memory killer ends the web process and leaves the view
// blank: the page is loaded again, which starts a new one, and reads its state from the backend
// as at start. Past the limit the view gives way to a text saying why.
struct WebProcessWatch {
    // Asked at each death of the web process whether one more reload is allowed.
    web_process::ReloadLimit limit;
    GtkWidget* stopped_label;  // hidden until the page is no longer loaded
};

// Any reason not named here, a crash included, is reported as a crash.
web_process::Reason termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return web_process::Reason::exceeded_memory_limit;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return web_process::Reason::terminated_by_api;
        default: return web_process::Reason::crashed;
    }
}

// While the limit allows it, the death is logged as a warning and the entry page is loaded again
// into the same view. Once the limit refuses, the view is hidden and the label shows the reason
// instead; this call attempts no further reload.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& watch = *static_cast<WebProcessWatch*>(data);
    auto why = termination_reason(reason);
    if (watch.limit.allow(web_process::Clock::now())) {
        applog::log("WARN", web_process::reload_log_line(why));
        webkit_web_view_load_uri(view, entry_url().c_str());
        return;
    }
    applog::log("ERROR", web_process::stopped_log_line(why));
    gtk_label_set_text(GTK_LABEL(watch.stopped_label), web_process::stopped_text(why).c_str());
    gtk_widget_hide(GTK_WIDGET(view));
    gtk_widget_show(watch.stopped_label);
}

// A centred, wrapping label drawn in the start theme's page text colour, so it reads on the
// background painted early. Because no_show_all is set, create's gtk_widget_show_all leaves it
// hidden beside the view.
GtkWidget* stopped_label(std::string_view theme) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "label { color: " + std::string(config::page_text(theme)) + "; font-size: 14pt; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so the local one is dropped at
    // once.
    g_object_unref(css);
    // Shown only once the page is given up.
    gtk_widget_set_no_show_all(label, TRUE);
    return label;
}

// The watch belongs to the view and is deleted with it, so the handler's pointer lasts as long as
// the view can emit. The reload count therefore spans the view's whole life, not a single page.
void watch_web_process(WebKitWebView* view, GtkWidget* label) {
    auto* watch = new WebProcessWatch{{}, label};
    g_object_set_data_full(G_OBJECT(view), "kestrova-web-process-watch", watch,
                           [](gpointer p) { delete static_cast<WebProcessWatch*>(p); });
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), watch);
}

// --- close ------------------------------------------------------------------------------------

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    // Read afresh each time: the user may have changed the setting since the last close.
    auto close_to_tray = load_close_to_tray();
    // The window is hidden only when the setting could be read, is true, and a tray exists to
    // bring it back; a setting that cannot be read counts as no.
    if (close_to_tray && *close_to_tray && tray_ok) {
        // Returning TRUE keeps GTK from destroying the window.
        gtk_widget_hide(window);
        return TRUE;
    }
    // The window stays until the end has let the page save; the end takes it away.
    ending::begin(*static_cast<WindowApp*>(data), ending::Asker::user);
    return TRUE;
}

// --- drag and drop ------------------------------------------------------------------------------

// Files dragged from outside are the shell's: the page hears of them as events with their
// paths. Every other drag is left to WebKit.
struct DropState {
    WindowApp* app;
    // A file drag is over the view, and the page has been told, or will be told, "enter".
    bool entered = false;
    // The file list was requested on entry and "enter" waits for it; motions send no "over" until
    // it arrives.
    bool enter_pending = false;
    // The file list was requested by a drop; the data handler then sends "drop" and finishes the
    // drag.
    bool drop_pending = false;
    // The idle source of a leave not yet sent, or 0 when there is none. Motion or a drop removes
    // it, which is how the leave GTK sends just before a drop gets swallowed.
    guint leave_source = 0;
};

// GDK_NONE when the drag carries no file URIs; handlers then return FALSE or step aside, leaving
// that drag to WebKit.
GdkAtom uri_list_target(GtkWidget* widget, GdkDragContext* context) {
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkAtom found = gtk_drag_dest_find_target(widget, context, targets);
    gtk_target_list_unref(targets);
    return found;
}

// The payload is {type, position:{x,y}} plus paths when given. "over" and "leave" carry no paths,
// and "leave" is sent at 0,0.
void send_drop_event(DropState& state, const char* type, int x, int y, const std::vector<std::string>* paths) {
    Json payload = Json::object();
    payload["type"] = type;
    if (paths) payload["paths"] = *paths;
    Json position = Json::object();
    position["x"] = x;
    position["y"] = y;
    payload["position"] = position;
    state.app->deliver_event(DRAG_DROP_EVENT, payload);
}

// The first motion of a file drag marks the entry and requests the data; "enter" then goes out
// from on_drag_data with the paths. Later motions send "over" at the pointer. A pending leave is
// cancelled because the pointer is back, and each accepted motion offers the source a copy.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    GdkAtom target = uri_list_target(widget, context);
    if (target == GDK_NONE) return FALSE;
    if (state.leave_source) {
        g_source_remove(state.leave_source);
        state.leave_source = 0;
    }
    if (!state.entered) {
        state.entered = true;
        state.enter_pending = true;
        gtk_drag_get_data(widget, context, target, time);
    } else if (!state.enter_pending) {
        send_drop_event(state, "over", x, y, nullptr);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// Runs from idle after a leave that no drop cancelled. It resets the state so the next drag starts
// with "enter" again.
gboolean send_leave(gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    state.leave_source = 0;
    state.entered = state.enter_pending = false;
    send_drop_event(state, "leave", 0, 0, nullptr);
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    // A leave for a drag that was never entered, meaning not a file drag, belongs to WebKit.
    if (!state.entered) return;
    // Stops the emission, so handlers after this one, WebKit's class handler included, never see a
    // drag the shell has taken.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before a drop; only a leave not followed by one counts.
    if (!state.leave_source) state.leave_source = g_idle_add(send_leave, &state);
}

// A drop counts only for an entered file drag. The pending leave is removed so the page hears
// "drop" and no "leave", and the data are requested once more for the handler below.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    GdkAtom target = uri_list_target(widget, context);
    if (!state.entered || target == GDK_NONE) return FALSE;
    if (state.leave_source) {
        g_source_remove(state.leave_source);
        state.leave_source = 0;
    }
    state.drop_pending = true;
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    // Data requested by WebKit's own drags arrive here too and pass through untouched.
    if (!state.enter_pending && !state.drop_pending) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    // Each URI is converted to a local path. URIs that are not local files are skipped, so the
    // list may be shorter than the drag's, or empty.
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri)
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        g_strfreev(uris);
    }
    // If a drop comes before the entry data, both flags are set. The first arrival then sends
    // "enter" and "drop" with the same paths, and the second returns at the check above.
    if (state.enter_pending) {
        state.enter_pending = false;
        send_drop_event(state, "enter", x, y, &paths);
    }
    if (state.drop_pending) {
        state.drop_pending = false;
        // Clearing entered makes the next drag start with "enter". gtk_drag_finish reports success
        // without asking the source to delete anything.
        state.entered = false;
        send_drop_event(state, "drop", x, y, &paths);
        gtk_drag_finish(context, TRUE, FALSE, time);
    }
}

// The four handlers share one state, which belongs to the view and is freed with it.
void connect_drag_and_drop(WindowApp& app, GtkWidget* view) {
    auto* state = new DropState{&app};
    g_object_set_data_full(G_OBJECT(view), "kestrova-drop-state", state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), state);
}

// --- icon and first paint -------------------------------------------------------------------------

Result<GdkPixbuf*> decode_png(std::span<const unsigned char> png) {
    // The caller owns the returned pixbuf: the loader's pixbuf is only borrowed, so an extra
    // reference is taken before the loader is released. Close runs only after a successful write,
    // and a failure keeps GLib's message, or a generic one when no loader could be made.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    std::string message = error ? error->message : "décodage impossible";
    if (error) g_error_free(error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    if (loader) g_object_unref(loader);
    if (!pixbuf) return fail("Icône de l'application illisible : " + message);
    return pixbuf;
}

// Every size the build made, and the full-size one: GTK gives X11 window managers the sizes
// below 512 pixels and keeps the large one for itself.
Result<GList*> window_icons() {
    GList* icons = nullptr;
    auto add = [&icons](std::span<const unsigned char> png) -> Result<void> {
        auto pixbuf = TRY(decode_png(png));
        icons = g_list_append(icons, pixbuf);
        return {};
    };
    // On the first icon that fails, the pixbufs already appended are released with the list and
    // the error is passed on. On success the caller owns both the list and its pixbufs.
    for (auto png : embedded::app_icon_scaled_pngs())
        if (auto added = add(png); !added) {
            g_list_free_full(icons, g_object_unref);
            return fail(added.error());
        }
    if (auto added = add(embedded::app_icon_png()); !added) {
        g_list_free_full(icons, g_object_unref);
        return fail(added.error());
    }
    return icons;
}

// The theme is read from the settings file alone (no secret-store lookups) so that the first
// frame is not delayed; an unreadable file means the default, dark.
std::string start_theme() {
    auto path = settings::settings_path();
    // A missing settings path, an unreadable file and a file with no stored theme all yield an
    // empty theme.
    if (!path) return "";
    auto stored = settings::read_settings_from(*path);
    return stored && stored->theme ? *stored->theme : "";
}

// The chosen background is set on both the view and the window before anything loads, so the first
// frames show the page's colour.
void paint_background_early(GtkWidget* window, WebKitWebView* view, std::string_view theme) {
    std::string colour(config::page_background(theme));
    GdkRGBA rgba;
    gdk_rgba_parse(&rgba, colour.c_str());
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// Without it the compositor redraws the whole window for any change: the turning logo alone
// would cost most of a core under software rendering.
void repaint_only_what_changed(WebKitSettings* settings) {
    // Searches WebKit's full feature list by identifier and enables the one match. When this
    // WebKit lacks that feature, nothing changes.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

void set_tray_ok(bool ok) { tray_ok = ok; }

Result<void> create(WindowApp& app) {
    GtkWidget* window = gtk_application_window_new(app.gtk_app);
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, std::string(config::WINDOW_TITLE).c_str());
    gtk_window_set_default_size(gtk_window, config::WINDOW_WIDTH, config::WINDOW_HEIGHT);
    // The minimum size goes through geometry hints; the default size is only a starting size.
    GdkGeometry minimum{};
    minimum.min_width = config::WINDOW_MIN_WIDTH;
    minimum.min_height = config::WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &minimum, GDK_HINT_MIN_SIZE);

    WebKitWebContext* context = webkit_web_context_get_default();
    // The schemes go on the shared default context before any view loads from it.
    schemes::register_on(context);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Script message handlers are installed on the content manager before the view is built with
    // it. The view keeps its own reference, so the local one is released just after.
    bridge::install(app, content);
    const bool automated = automation::requested();
    // is-controlled-by-automation is construct-only, so it can only be set here in the
    // constructor.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(content);
    // Read once and shared by the early background and the stopped label.
    const std::string theme = start_theme();
    paint_background_early(window, view, theme);
    if (automated) {
        automation::enable(context, view);
        // The driver ends its session by closing the view: the program ends with it.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                             ending::begin(*static_cast<WindowApp*>(data), ending::Asker::system);
                         }),
                         &app);
    }

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    repaint_only_what_changed(settings);
#ifdef KESTROVA_DEVTOOLS
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
    connect_drag_and_drop(app, GTK_WIDGET(view));

    // The view and the hidden label share a vertical box and both expand. Only one is visible at a
    // time, so that one fills the window.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* label = stopped_label(theme);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    watch_web_process(view, label);
    // Set here and cleared by the destroy handler below, so code that tests them for null never
    // reaches a destroyed window.
    app.window = gtk_window;
    app.web_view = view;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& owner = *static_cast<WindowApp*>(data);
                         owner.window = nullptr;
                         owner.web_view = nullptr;
                     }),
                     &app);

    // Loading starts before the window is shown, so the web process works while GTK maps the
    // window.
    webkit_web_view_load_uri(view, entry_url().c_str());
    gtk_widget_show_all(window);
    // The icons are decoded once the window is up, while the web process loads the page.
    auto icons = window_icons();
    // An unreadable icon destroys the window just made, whose destroy handler clears app.window
    // and app.web_view, and create fails.
    if (!icons) {
        gtk_widget_destroy(window);
        return fail(icons.error());
    }
    gtk_window_set_icon_list(gtk_window, *icons);
    // The window took its own references to the list and pixbufs, so these are released.
    g_list_free_full(*icons, g_object_unref);
    return {};
}

void show(WindowApp& app) {
    // Asking give_up comes before any showing, so a refused give-up leaves the window as it was.
    if (!app.window || !ending::give_up()) return;
    // Show, deiconify and present cover a window hidden to the tray, one minimised and one behind
    // others.
    gtk_widget_show(GTK_WIDGET(app.window));
    gtk_window_deiconify(app.window);
    gtk_window_present(app.window);
}

}  // namespace shell::main_window
