// Round trip of a trivial command from the page through the window's bridge (the real page,
// schemes, permission check and reply envelope), beside a bare WebKit script-message handler
// that answers at once: 1,000 sequential calls each, measured in the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/main_window.h"
#include "shell/window_app.h"

namespace {

// One batch: 20 sequential calls; resolves with the time of one call in ms. The page's clock
// is coarsened to a millisecond, hence batches rather than single calls.
// Animation frames are stopped first: the turning logo, drawn by software GL under Xvfb, would
// otherwise hold the page's thread between calls, and this measures the bridge alone.
constexpr const char* BATCH = R"(
  window.requestAnimationFrame = () => 0
  const call = kind === 'bare' ? () => window.webkit.messageHandlers.bare.postMessage('version')
                               : () => window.__KESTROVA_IPC__.invoke('plugin:app|version')
  const start = performance.now()
  for (let i = 0; i < 20; i += 1) await call()
  return (performance.now() - start) / 20
)";
constexpr int WARM_UP_BATCHES = 10;
constexpr int BATCHES = 50;  // 1,000 calls

struct Bench {
    shell::WindowApp app;
    WebKitWebView* bare = nullptr;
    std::vector<double> bridge, plain;
    int loaded = 0;
    int round = 0;
};

void next_batch(Bench* bench);
void run_batch(WebKitWebView* view, bool bare, Bench* bench);

// Batches alternate between the two views, so that both see the same load on the machine.
void batch_done(GObject* view, GAsyncResult* result, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::fprintf(stderr, "bridge_bench: %s\n", error ? error->message : "?");
        return g_application_quit(G_APPLICATION(bench->app.gtk_app));
    }
    double per_call = jsc_value_to_double(value);
    g_object_unref(value);
    bool bare = WEBKIT_WEB_VIEW(view) == bench->bare;
    if (bench->round >= WARM_UP_BATCHES) (bare ? bench->plain : bench->bridge).push_back(per_call);
    if (bare) ++bench->round;
    if (bench->round == WARM_UP_BATCHES + BATCHES) return g_application_quit(G_APPLICATION(bench->app.gtk_app));
    if (!bare) return run_batch(bench->bare, true, bench);
    next_batch(bench);
}

void run_batch(WebKitWebView* view, bool bare, Bench* bench) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "kind", "s", bare ? "bare" : "bridge");
    webkit_web_view_call_async_javascript_function(view, BATCH, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, batch_done, bench);
}

void next_batch(Bench* bench) { run_batch(bench->app.web_view, false, bench); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void on_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* bench = static_cast<Bench*>(data);
    if (++bench->loaded == 2) next_batch(bench);
}

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "0.9.0");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void on_activate(GApplication*, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    if (auto created = shell::main_window::create(bench->app); !created) {
        std::fprintf(stderr, "bridge_bench: %s\n", created.error().c_str());
        return g_application_quit(G_APPLICATION(bench->app.gtk_app));
    }
    g_signal_connect(bench->app.web_view, "load-changed", G_CALLBACK(on_loaded), bench);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    bench->bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Beside the program's window, not under it: a covered view is throttled by WebKit.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 1200, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench->bare));
    gtk_application_add_window(bench->app.gtk_app, GTK_WINDOW(window));
    g_signal_connect(bench->bare, "load-changed", G_CALLBACK(on_loaded), bench);
    webkit_web_view_load_html(bench->bare, "<!doctype html><html><body></body></html>", "about:blank");
    gtk_widget_show_all(window);
}

}  // namespace

int main() {
    gtk_init(nullptr, nullptr);
    auto* bench = new Bench;
    bench->app.gtk_app = gtk_application_new("com.orvandel.kestrova.bench", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(bench->app.gtk_app, "activate", G_CALLBACK(on_activate), bench);
    g_application_run(G_APPLICATION(bench->app.gtk_app), 0, nullptr);
    if (bench->bridge.size() != BATCHES || bench->plain.size() != BATCHES) return 1;
    double ours = median(bench->bridge), bare = median(bench->plain);
    std::printf(
        "bridge round trip (1,000 calls, median of 50 batches): %.3f ms (bare script message: %.3f ms), ratio %.2f (target <= 1.5, under 1 ms)\n",
        ours, bare, ours / bare);
    return 0;
}
