/*
 * Turns on WebDriver control and reads the command-line flags that govern it. The arguments are
 * read again from /proc on every call. requested gates single_instance and apply_endpoints. enable
 * must run on the context before a driver connects, and each session it starts gets the product's
 * name and version and is handed the one view.
 */
#include "shell/automation.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/config.h"

namespace shell::automation {

namespace {

// The driver matches the session's name and version against the capabilities it was given.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::PRODUCT_NAME).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Version parts that are missing stay 0: "1.4" is reported as 1.4.0.
    std::sscanf(std::string(config::VERSION).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Every request for a new view returns the same existing view, so a driver never opens a
    // second window.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                         return static_cast<WebKitWebView*>(data);
                     }),
                     view);
}

// The program's arguments after its own name. main() takes none and GTK is given none: they
// are read from the kernel's copy.
std::vector<std::string> arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> out;
    // cmdline is NUL-separated: "kestrova\0--automation\0" yields just "--automation". An
    // unreadable file gives no NUL, so the list is empty and automation stays off.
    std::size_t start = all.find('\0');  // skip the program's own name
    while (start != std::string::npos && start + 1 < all.size()) {
        std::size_t end = all.find('\0', start + 1);
        out.push_back(all.substr(start + 1, end - start - 1));
        start = end;
    }
    return out;
}

}  // namespace

bool requested() {
    for (const auto& argument : arguments())
        if (argument == FLAG) return true;
    return false;
}

bool single_instance() {
    if (!requested()) return false;
    // The single-instance flag is matched anywhere among the arguments, but it counts only when
    // the automation flag is present as well.
    for (const auto& argument : arguments())
        if (argument == SINGLE_INSTANCE_FLAG) return true;
    return false;
}

Result<void> apply_endpoints(Endpoints& endpoints) {
    if (!requested()) return {};
    auto args = arguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--endpoint") continue;
        if (i + 1 == args.size()) return fail("--endpoint attend NAME=URL");
        const std::string& value = args[++i];
        auto eq = value.find('=');
        // The first bad entry stops the scan; endpoints set before it stay set.
        if (eq == std::string::npos || !endpoints.set(value.substr(0, eq), value.substr(eq + 1)))
            return fail(fmt::format("--endpoint inconnu : {}", value));
    }
    return {};
}

void enable(WebKitWebContext* context, WebKitWebView* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace shell::automation
