#include "shell/bridge.h"

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "shell/config.h"
#include "shell/permissions.h"
#include "shell/plugins.h"

namespace shell::bridge {

namespace {

// One pending answer: WebKit's reply object and the script context its value is made in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// Answers are an envelope; the page's shim turns {ok: false} into a rejection with the plain
// text, since WebKit's own error reply would prefix it with "Error: ". A value's text is wrapped
// as it is, so a long game list is neither parsed nor copied once more.
std::string envelope(Result<commands::Answer> result) {
    if (result) {
        std::string text = std::move(*result).into_text();
        text.insert(0, R"({"ok":true,"value":)");
        text += '}';
        return text;
    }
    Json answer = Json::object();
    answer["ok"] = false;
    answer["error"] = result.error();
    return jsonutil::compact(answer);
}

commands::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>(reply, context);
    return [pending](Result<commands::Answer> result) mutable {
        // Workers answer asynchronous commands; WebKit is touched on the main thread only. The
        // reference moves into the main-thread task, so the last unref never happens on a worker.
        on_main_thread([pending = std::move(pending), text = envelope(std::move(result))] {
            JSCValue* value = jsc_value_new_from_json(pending->context, text.c_str());
            if (!value) value = jsc_value_new_null(pending->context);
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& app = *static_cast<WindowApp*>(data);
    auto answer = make_reply(reply, jsc_value_get_context(message));

    // Only the page served from the embedded files may call anything.
    const char* uri = app.web_view ? webkit_web_view_get_uri(app.web_view) : nullptr;
    if (!uri || !permissions::is_local_page(uri)) {
        answer(fail("Commande refusée : la page n'est pas celle de l'application"));
        return TRUE;
    }

    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto call = jsonutil::parse_strict(text ? text : "");
    g_free(text);
    if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
        answer(fail("Appel de commande mal formé"));
        return TRUE;
    }
    std::string name = (*call)["cmd"].get<std::string>();
    Json args = call->contains("args") ? (*call)["args"] : Json::object();
    if (args.is_null()) args = Json::object();

    if (permissions::is_plugin_command(name)) {
        if (auto allowed = permissions::check(name, config::WINDOW_LABEL, true); !allowed) {
            answer(fail(allowed.error()));
            return TRUE;
        }
        plugins::call(app, name, args, std::move(answer));
        return TRUE;
    }
    commands::dispatch(app, name, std::move(args), std::move(answer));
    return TRUE;
}

}  // namespace

void install(WindowApp& app, WebKitUserContentManager* manager) {
    g_signal_connect(manager, fmt::format("script-message-with-reply-received::{}", HANDLER_NAME).c_str(),
                     G_CALLBACK(on_message), &app);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, nullptr);
}

}  // namespace shell::bridge
