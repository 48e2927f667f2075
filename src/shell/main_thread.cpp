#include "shell/main_thread.h"

#include <memory>

namespace shell {

namespace {

bool on_the_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Posted to the default context as an idle source, never through g_main_context_invoke: that
// would run the callback on the calling worker whenever it can acquire the context (before the
// loop runs, for instance), and GTK and WebKit must only be touched by the main thread.
void post_to_main_loop(GSourceFunc callback, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

gboolean run_posted_job(gpointer data) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    try {
        (*job)();
    } catch (...) {
        // A job answers its own failures; an exception must not unwind through the main loop.
    }
    return G_SOURCE_REMOVE;
}

struct PostedRelease {
    gpointer object;
    GDestroyNotify release;
};

gboolean run_posted_release(gpointer data) {
    auto* posted = static_cast<PostedRelease*>(data);
    posted->release(posted->object);
    g_free(posted);
    return G_SOURCE_REMOVE;
}

}  // namespace

void on_main_thread(std::function<void()> job) {
    if (on_the_main_thread()) {
        job();
        return;
    }
    post_to_main_loop(run_posted_job, new std::function<void()>(std::move(job)));
}

void release_on_main_thread(gpointer object, GDestroyNotify release) noexcept {
    if (on_the_main_thread()) {
        release(object);
        return;
    }
    // GLib's allocations abort rather than throw when memory runs out: nothing here throws.
    auto* posted = g_new(PostedRelease, 1);
    *posted = {object, release};
    post_to_main_loop(run_posted_release, posted);
}

}  // namespace shell
