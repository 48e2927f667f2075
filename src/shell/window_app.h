// The application handle on GTK: events reach the page through the bridge, dialogs run on the
// main loop while the calling worker waits, and the window "main" with its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "shell/main_thread.h"
#include "util/json.h"

namespace shell {

class WindowApp final : public App {
public:
    WindowApp();
    ~WindowApp() override;

    void emit(const std::string& event, const Json& payload) override;
    Result<std::optional<std::string>> pick_path(DialogKind kind) override;
    Result<std::vector<display::ShellMonitor>> monitors() override;

    // Main thread only from here on.

    // Sends an event to the page's listeners of that name.
    void deliver_event(const std::string& event, const Json& payload);
    // Calls the page's callback `id` with `message`, passed as a JSON value.
    void call_page(int callback, const Json& message);

    // Event subscriptions of the page: an id per listen call.
    int add_listener(const std::string& event, int callback);
    void remove_listener(const std::string& event, int event_id);

    // A new page has replaced the old one (a reload): the old page's subscriptions go with it,
    // since the new page numbers its callbacks from 1 again.
    void page_replaced();
    // Changes with every page shown; a late message for an older page is dropped by comparing it.
    unsigned page_generation() const { return page_generation_; }

    GtkApplication* gtk_app = nullptr;
    GtkWindow* window = nullptr;  // the window "main", once created
    WebKitWebView* web_view = nullptr;
    std::filesystem::path program_path;  // this program's file, for the updater and restart

private:
    struct Listener {
        int event_id;
        int callback;
    };
    std::map<std::string, std::vector<Listener>> listeners_;
    int next_event_id_ = 1;
    unsigned page_generation_ = 0;
};

}  // namespace shell
