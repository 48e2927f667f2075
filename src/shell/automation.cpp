#include "shell/automation.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/config.h"

namespace shell::automation {

namespace {

// The driver matches the session's name and version against the capabilities it was given.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::PRODUCT_NAME).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(config::VERSION).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                         return static_cast<WebKitWebView*>(data);
                     }),
                     view);
}

}  // namespace

bool requested() {
    // main() takes no arguments and GTK is given none: the flag is read from the kernel's copy.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t start = all.find('\0');  // skip the program's own name
    while (start != std::string::npos && start + 1 < all.size()) {
        std::size_t end = all.find('\0', start + 1);
        if (all.compare(start + 1, end - start - 1, FLAG) == 0) return true;
        start = end;
    }
    return false;
}

void enable(WebKitWebContext* context, WebKitWebView* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace shell::automation
