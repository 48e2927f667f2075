/*
 * Maps each plug-in command name to a handler and runs the handler that a call names. Handlers
 * receive the window app, the JSON arguments and the reply. Simple ones are wrapped by value and
 * answer at once, dialogs answer later from their own callback, and the updater does its work on a
 * task worker and answers from there. check stores the last update found in a mutex-guarded slot
 * that download_and_install reads, so a check that finds an update must come first. call turns an
 * unknown name or a thrown exception into a rejection, so each call is answered.
 */
#include "shell/plugins.h"

#include <functional>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "shell/config.h"
#include "shell/dialogs.h"
#include "shell/restart.h"
#include "shell/updater.h"
#include "tasks.h"

namespace shell::plugins {

namespace {

using Plugin = std::function<void(WindowApp&, const Json&, commands::Reply)>;

// A plug-in that answers at once from a value.
Plugin value(std::function<Result<Json>(WindowApp&, const Json&)> body) {
    // body is copied into the closure; whatever Result it returns, a value or a failure, goes to
    // the reply in the one call.
    return [body](WindowApp& app, const Json& args, commands::Reply reply) { reply(body(app, args)); };
}

Result<std::string> text_arg(const Json& args, const char* key) {
    // A non-object argument set, a missing key and a non-string value all give the same failure
    // naming the key.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return fail(fmt::format("argument {} manquant ou invalide", key));
    return args[key].get<std::string>();
}

Result<int> int_arg(const Json& args, const char* key) {
    // Only JSON integers pass; a parsed 3.0 or the string "3" is refused with the key named.
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer())
        return fail(fmt::format("argument {} manquant ou invalide", key));
    return args[key].get<int>();
}

// --- event -----------------------------------------------------------------------------------

Result<Json> event_listen(WindowApp& app, const Json& args) {
    // Both the event name and the handler number must be valid before add_listener is called; its
    // result becomes the answer.
    auto event = TRY(text_arg(args, "event"));
    auto callback = TRY(int_arg(args, "handler"));
    return Json(app.add_listener(event, callback));
}

Result<Json> event_unlisten(WindowApp& app, const Json& args) {
    auto event = TRY(text_arg(args, "event"));
    auto id = TRY(int_arg(args, "eventId"));
    app.remove_listener(event, id);
    return Json(nullptr);
}

Result<Json> event_emit(WindowApp& app, const Json& args) {
    auto event = TRY(text_arg(args, "event"));
    // A missing payload is delivered as null; emit_to maps here too, so it reads only event and
    // payload and goes through deliver_event like emit.
    app.deliver_event(event, args.contains("payload") ? args["payload"] : Json(nullptr));
    return Json(nullptr);
}

// --- window ----------------------------------------------------------------------------------

Json size_json(int width, int height) {
    Json size = Json::object();
    size["width"] = width;
    size["height"] = height;
    return size;
}

Result<Json> window_set_size(WindowApp& app, const Json& args) {
    if (!app.window) return fail("Fenêtre introuvable");
    // A missing value becomes a null Json, which matches neither kind below and so ends in the
    // failure.
    const Json value = args.is_object() && args.contains("value") ? args["value"] : Json();
    // GTK sizes are logical, so a Physical size is divided by the scale: at scale 2, a Physical
    // width of 1600 becomes 800.
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(app.window));
    // Logical is tried first and the first kind present decides; a malformed size ends the search
    // with the failure instead of trying the other kind.
    for (const auto& [kind, divisor] : {std::pair{"Logical", 1.0}, std::pair{"Physical", scale}}) {
        if (!value.is_object() || !value.contains(kind)) continue;
        const Json& size = value[kind];
        if (!size.is_object() || !size.contains("width") || !size["width"].is_number() || !size.contains("height") ||
            !size["height"].is_number())
            break;
        // Clamped before the conversion: a huge or NaN size from the page must not overflow an int.
        auto pixels = [&, divisor = divisor](const char* key) {
            double wanted = size[key].get<double>() / divisor;
            // Anything below 1 becomes 1, NaN included because the comparison is false, and values
            // above 32767 are capped; 1280.7 truncates to 1280.
            return wanted >= 1.0 ? static_cast<int>(std::min(wanted, 32767.0)) : 1;
        };
        gtk_window_resize(app.window, pixels("width"), pixels("height"));
        return Json(nullptr);
    }
    return fail("argument value invalide : une taille Logical ou Physical est attendue");
}

Result<Json> window_query(WindowApp& app, const std::function<Json(GtkWindow*)>& query) {
    // Every window query fails the same way once the window is gone, so each query lambda receives
    // a non-null window.
    if (!app.window) return fail("Fenêtre introuvable");
    return query(app.window);
}

bool has_state(GtkWindow* window, GdkWindowState state) {
    // Without a GdkWindow, as before the widget is realized, the state counts as unset and the
    // answer is false.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state);
}

// --- updater and process -------------------------------------------------------------------

std::mutex pending_mutex;
// download_and_install copies this under the lock, so a check made during a download does not
// change what is being installed.
std::optional<updater::Update> pending_update;  // guarded by pending_mutex: the last update found

// Runs `body` on a worker and answers the call with its result; what it throws rejects the call
// rather than leaving it unanswered.
void answer_from_worker(WindowApp& app, std::string name, commands::Reply reply, std::function<Result<Json>()> body) {
    // The closure owns the name, the reply and the body, because the worker runs after this call
    // has returned.
    app.tasks().spawn([name = std::move(name), reply = std::move(reply), body = std::move(body)] {
        TaskRuntime::Naming naming(name);
        // Starts as a failure so the variable has a value before body runs; body's result or the
        // caught exception's text then replaces it.
        Result<Json> result = fail("");
        try {
            result = body();
        } catch (const std::exception& error) {
            result = fail(error.what());
        }
        reply(std::move(result));
    });
}

void updater_check(WindowApp& app, const Json&, commands::Reply reply) {
    // The endpoint is read here on the calling thread, and the worker captures only this copy.
    std::string endpoint = config::updater_endpoint(app.endpoints().releases);
    answer_from_worker(app, "plugin:updater|check", std::move(reply), [endpoint]() -> Result<Json> {
        auto found = TRY(updater::check(endpoint, config::VERSION));
        std::lock_guard lock(pending_mutex);
        // A check that finds nothing also clears the slot, so a later download_and_install is
        // refused until a check finds an update.
        pending_update = found;
        return found ? updater::update_json(*found) : Json(nullptr);
    });
}

void updater_download_and_install(WindowApp& app, const Json& args, commands::Reply reply) {
    // onEvent is the page's channel for progress messages; without it the call is refused before
    // anything starts.
    auto channel = int_arg(args, "onEvent");
    if (!channel) return reply(fail(channel.error()));
    std::optional<updater::Update> update;
    {
        std::lock_guard lock(pending_mutex);
        update = pending_update;
    }
    if (!update) return reply(fail("Aucune mise à jour à installer : vérifiez d'abord les mises à jour"));
    // The channel belongs to the page that asked; after a reload its id means something else.
    auto send = [&app, id = *channel, page = app.page_generation()](std::string event, Json data) {
        Json message = Json::object();
        message["event"] = std::move(event);
        // Finished passes null data, so its message carries no data key at all.
        if (!data.is_null()) message["data"] = std::move(data);
        // The send itself is posted to the main thread, where the generation is compared again, so
        // a worker can report progress safely with respect to reloads.
        on_main_thread([&app, id, page, message] {
            if (app.page_generation() == page) app.call_page(id, message);
        });
    };
    updater::Progress progress;
    // Sends Started with the total length, or a null contentLength when it is unknown, then one
    // Progress per chunk with chunkLength, then Finished.
    progress.started = [send](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        data["contentLength"] = length ? Json(*length) : Json(nullptr);
        send("Started", data);
    };
    progress.chunk = [send](std::uint64_t length) {
        Json data = Json::object();
        data["chunkLength"] = length;
        send("Progress", data);
    };
    progress.finished = [send] { send("Finished", nullptr); };
    // The update and the progress callbacks are copied into the task; app is captured by reference
    // so the worker can read program_path.
    auto install = [&app, update = *update, progress]() -> Result<Json> {
        return commands::answer_nothing(
            updater::download_and_install(update, config::updater_pubkey(), app.program_path, progress));
    };
    answer_from_worker(app, "plugin:updater|download_and_install", std::move(reply), install);
}

void process_restart(WindowApp& app, const Json&, commands::Reply reply) {
    // On success, restart has already asked the application to quit; the null answer is sent after
    // that request.
    auto started = restart::restart(app);
    if (!started) return reply(fail(started.error()));
    reply(Json(nullptr));
}

// --- the table ---------------------------------------------------------------------------------

const std::map<std::string, Plugin, std::less<>>& table() {
    // A name granted by the permission table but missing here is refused by call; for example,
    // plugin:window|theme is granted but has no handler.
    static const std::map<std::string, Plugin, std::less<>> plugins = {
        {"plugin:app|version", value([](WindowApp&, const Json&) -> Result<Json> { return Json(config::VERSION); })},
        {"plugin:app|name", value([](WindowApp&, const Json&) -> Result<Json> { return Json(config::PRODUCT_NAME); })},
        {"plugin:app|identifier",
         value([](WindowApp&, const Json&) -> Result<Json> { return Json(config::IDENTIFIER); })},
        {"plugin:app|shell_version", value([](WindowApp&, const Json&) -> Result<Json> {
             // The version is read from the loaded WebKitGTK library at call time.
             return Json(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                     webkit_get_micro_version()));
         })},
        {"plugin:app|supports_multiple_windows",
         value([](WindowApp&, const Json&) -> Result<Json> { return Json(false); })},
        {"plugin:event|listen", value(event_listen)},
        {"plugin:event|unlisten", value(event_unlisten)},
        {"plugin:event|emit", value(event_emit)},
        {"plugin:event|emit_to", value(event_emit)},
        {"plugin:window|set_size", value(window_set_size)},
        {"plugin:window|title", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) {
                 // A window without a title answers an empty string rather than null.
                 return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
             });
         })},
        {"plugin:window|inner_size", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) {
                 // Allocated sizes are logical, so they are multiplied by the scale to give
                 // physical pixels: 800×600 at scale 2 answers 1600×1200.
                 int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
                 return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w)) * scale,
                                  gtk_widget_get_allocated_height(GTK_WIDGET(w)) * scale);
             });
         })},
        {"plugin:window|scale_factor", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
         })},
        {"plugin:window|is_visible", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) {
                 return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
             });
         })},
        {"plugin:window|is_focused", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_is_active(w))); });
         })},
        {"plugin:window|is_maximized", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_is_maximized(w))); });
         })},
        {"plugin:window|is_minimized", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); });
         })},
        {"plugin:window|is_fullscreen", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); });
         })},
        {"plugin:window|maximize", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) {
                 gtk_window_maximize(w);
                 return Json(nullptr);
             });
         })},
        {"plugin:window|unmaximize", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) {
                 gtk_window_unmaximize(w);
                 return Json(nullptr);
             });
         })},
        {"plugin:window|internal_toggle_maximize", value([](WindowApp& app, const Json&) {
             return window_query(app, [](GtkWindow* w) {
                 // The current state picks the opposite action, so two calls in a row return the
                 // window to its first state.
                 gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
                 return Json(nullptr);
             });
         })},
        {"plugin:dialog|open",
         [](WindowApp& app, const Json& args, commands::Reply reply) {
             // The answer comes later, from the dialog's callback, with whatever was chosen; a
             // missing options field becomes an empty object.
             dialogs::open(app.window, args.value("options", Json::object()),
                           [reply](Json chosen) { reply(std::move(chosen)); });
         }},
        {"plugin:dialog|save",
         [](WindowApp& app, const Json& args, commands::Reply reply) {
             dialogs::save(app.window, args.value("options", Json::object()),
                           [reply](Json chosen) { reply(std::move(chosen)); });
         }},
        {"plugin:dialog|message",
         [](WindowApp& app, const Json& args, commands::Reply reply) {
             // message receives the whole argument object, not an options field.
             dialogs::message(app.window, args, [reply](Json pressed) { reply(std::move(pressed)); });
         }},
        {"plugin:updater|check", updater_check},
        {"plugin:updater|download_and_install", updater_download_and_install},
        {"plugin:process|restart", process_restart},
    };
    return plugins;
}

}  // namespace

void call(WindowApp& app, const std::string& name, const Json& args, commands::Reply reply) {
    const auto& plugins = table();
    auto found = plugins.find(name);
    if (found == plugins.end())
        return reply(fail(fmt::format("La commande {} n'est pas disponible dans cette fenêtre", name)));
    try {
        // reply is passed by copy, so it can still be used in the catch. If the handler had
        // already answered before throwing, this later call does nothing, because only the first
        // call reaches the page.
        found->second(app, args, reply);
    } catch (const std::exception& e) {
        // nlohmann may throw on a value of the wrong type; the call is answered, not the process ended.
        reply(fail(e.what()));
    }
}

}  // namespace shell::plugins
