#include "shell/bridge.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/config.h"
#include "shell/page_reply.h"
#include "shell/permissions.h"
#include "shell/plugins.h"
#include "shell/serial_lane.h"

namespace shell::bridge {

namespace {

// Commands the dispatcher would run on the delivering thread run here on lanes of their own,
// in the order the page sent them: a long database read or a secret-store lookup never holds
// the window's main thread. The settings travel with the credentials, whose first read waits as
// long as the secret store takes to answer (three D-Bus time-outs when it hangs), so they keep a
// lane of their own and the library's commands never queue behind them. Made once and kept for
// the process's life, like the window.
SerialLane* sync_lane = nullptr;
SerialLane* settings_lane = nullptr;

SerialLane& lane_for(std::string_view name) {
    return name == "get_settings" || name == "save_settings" ? *settings_lane : *sync_lane;
}

void run_in_window(WindowApp& app, const std::string& name, Json args, commands::Reply answer) {
    const commands::Command* command = commands::find_command(name);
    if (!command || command->kind != commands::Kind::Sync) {
        commands::dispatch(app, name, std::move(args), std::move(answer));
        return;
    }
    lane_for(name).post([&app, command, args = std::move(args), answer = std::move(answer)]() mutable {
        commands::run_command(app, *command, std::move(args), std::move(answer));
    });
}

// Reads one call and hands it, with its answer, to a plug-in or the dispatcher. `known` receives
// the digest the page holds for the call's previous long answer.
void route(WindowApp& app, JSCValue* message, std::string& known, const commands::Reply& answer) {
    // Only the page served from the embedded files may call anything.
    const char* uri = app.web_view ? webkit_web_view_get_uri(app.web_view) : nullptr;
    if (!uri || !permissions::is_local_page(uri))
        return answer(fail("Commande refusée : la page n'est pas celle de l'application"));

    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto call = jsonutil::parse_strict(text ? text : "");
    g_free(text);
    if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string())
        return answer(fail("Appel de commande mal formé"));
    std::string name = (*call)["cmd"].get<std::string>();
    Json args = call->contains("args") ? (*call)["args"] : Json::object();
    if (args.is_null()) args = Json::object();
    if (auto it = call->find("known"); it != call->end() && it->is_string()) known = it->get<std::string>();

    if (permissions::is_plugin_command(name)) {
        if (auto allowed = permissions::check(name, config::WINDOW_LABEL, true); !allowed)
            return answer(fail(allowed.error()));
        return plugins::call(app, name, args, answer);
    }
    run_in_window(app, name, std::move(args), answer);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& app = *static_cast<WindowApp*>(data);
    commands::Reply answer;
    try {
        auto known = std::make_shared<std::string>();
        answer = page_reply::make(app, reply, known);
        route(app, message, *known, answer);
    } catch (const std::exception& error) {
        // Nothing may unwind into WebKit: the call is rejected instead (nothing happens when it
        // was answered already).
        if (answer) answer(fail(error.what()));
    }
    return TRUE;
}

}  // namespace

void install(WindowApp& app, WebKitUserContentManager* manager) {
    if (!sync_lane) sync_lane = new SerialLane(app.tasks());
    if (!settings_lane) settings_lane = new SerialLane(app.tasks());
    g_signal_connect(manager, fmt::format("script-message-with-reply-received::{}", HANDLER_NAME).c_str(),
                     G_CALLBACK(on_message), &app);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, nullptr);
}

}  // namespace shell::bridge
