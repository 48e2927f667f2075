#include "shell/window_app.h"

#include <algorithm>
#include <future>

#include "shell/dialogs.h"
#include "shell/parked_answers.h"
#include "tasks.h"

namespace shell {

namespace {

// The page's side (ui/src/shell/ipc.js) exposes one fixed entry point; the message is handed
// over as a string argument and parsed there, never pasted into the script's text.
constexpr const char* DELIVER_SCRIPT = "window.__KESTROVA_IPC__?.deliver(callback, JSON.parse(message));";

}  // namespace

WindowApp::WindowApp() = default;
WindowApp::~WindowApp() = default;

void WindowApp::emit(const std::string& event, const Json& payload) {
    on_main_thread([this, event, payload] { deliver_event(event, payload); });
}

Result<std::optional<std::string>> WindowApp::pick_path(DialogKind kind) {
    if (g_main_context_is_owner(g_main_context_default()))
        return fail("Le sélecteur de fichiers ne peut pas être ouvert depuis le fil principal");
    std::promise<std::optional<std::string>> chosen;
    auto answer = chosen.get_future();
    on_main_thread([this, kind, &chosen] {
        try {
            dialogs::choose_path(window, kind,
                                 [&chosen](std::optional<std::string> path) { chosen.set_value(std::move(path)); });
        } catch (...) {
            // The dialog was not shown, so its answer will never come: the waiting worker fails instead.
            chosen.set_exception(std::current_exception());
        }
    });
    CuttableWait open_dialog("la réponse du sélecteur de fichiers");
    return answer.get();
}

Result<std::vector<display::ShellMonitor>> WindowApp::monitors() {
    auto list = [] {
        std::vector<display::ShellMonitor> found;
        GdkDisplay* display = gdk_display_get_default();
        int count = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < count; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            if (!monitor) continue;
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor, &area);  // in application pixels
            int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
            display::ShellMonitor entry;
            // On X11 the model is the output's name ("HDMI-1"), the name xrandr uses too.
            if (const char* model = gdk_monitor_get_model(monitor); model && *model) entry.name = model;
            entry.width = static_cast<std::uint32_t>(std::max(0, area.width * scale));
            entry.height = static_cast<std::uint32_t>(std::max(0, area.height * scale));
            entry.scale_factor = scale;
            found.push_back(std::move(entry));
        }
        return found;
    };
    if (g_main_context_is_owner(g_main_context_default())) return list();
    std::promise<std::vector<display::ShellMonitor>> listed;
    auto answer = listed.get_future();
    on_main_thread([&listed, &list] {
        try {
            listed.set_value(list());
        } catch (...) {
            listed.set_exception(std::current_exception());
        }
    });
    // The main loop may never run this job: the display lost, the end of the program waits on
    // another thread with the main thread held in the X error report. The end cuts the wait.
    CuttableWait main_thread("la liste des écrans du fil principal");
    return answer.get();
}

void WindowApp::deliver_event(const std::string& event, const Json& payload) {
    auto found = listeners_.find(event);
    if (found == listeners_.end()) return;
    for (const auto& listener : found->second) {
        Json message = Json::object();
        message["event"] = event;
        message["id"] = listener.event_id;
        message["payload"] = payload;
        call_page(listener.callback, message);
    }
}

void WindowApp::call_page(int callback, const Json& message) {
    if (!web_view) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "callback", "i", callback);
    g_variant_dict_insert(&arguments, "message", "s", jsonutil::compact(message).c_str());
    webkit_web_view_call_async_javascript_function(web_view, DELIVER_SCRIPT, -1, g_variant_dict_end(&arguments),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

int WindowApp::add_listener(const std::string& event, int callback) {
    int id = next_event_id_++;
    listeners_[event].push_back({id, callback});
    return id;
}

void WindowApp::page_replaced() {
    listeners_.clear();
    parked_answers::drop_all();
    ++page_generation_;
}

void WindowApp::remove_listener(const std::string& event, int event_id) {
    auto found = listeners_.find(event);
    if (found == listeners_.end()) return;
    std::erase_if(found->second, [&](const Listener& l) { return l.event_id == event_id; });
}

}  // namespace shell
