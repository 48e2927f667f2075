#include "shell/bridge.h"

#include <fmt/format.h>
#include <sodium.h>

#include <memory>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/answer_pack.h"
#include "shell/config.h"
#include "shell/parked_answers.h"
#include "shell/permissions.h"
#include "shell/plugins.h"
#include "shell/serial_lane.h"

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

// Answers go back as one text, the envelope, which the page's shim parses: {"ok":true,"value":…},
// {"ok":true,"at":path,"digest":…,"list":…} when the value is long enough to be packed and
// parked for the page to read (see answer_pack.h), or {"ok":false,"error":…}, which the shim turns into a rejection with the plain text
// (WebKit's own error reply would prefix it with "Error: "). No script value is built here from
// the answer.
//
// A parked answer carries a digest, which the page sends back as "known" when it
// asks the same again: an unchanged answer is then {"ok":true,"same":true}, and the page keeps
// the value it already holds instead of reading and parsing the same text twice (a reload after
// a scan that changed nothing).
struct ReadyAnswer {
    std::string envelope;          // the whole reply, unless a text is to be parked
    answer_pack::Packed packed;    // a long text, packed for the page to read
    std::string digest;            // the packed text's digest
};

std::string success_envelope(Json answer) {
    answer["ok"] = true;
    return jsonutil::compact(answer);
}

std::string failure_envelope(const std::string& error) {
    Json answer = Json::object();
    answer["ok"] = false;
    answer["error"] = error;
    return jsonutil::compact(answer);
}

// A short fingerprint of a long answer (BLAKE2b, 128 bits, in hex).
std::string answer_digest(std::string_view text) {
    static const bool ready = sodium_init() >= 0;
    if (!ready) return {};
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

// Made where the command ran, so that neither the packing nor the digest holds the main thread.
// The digest is that of the packed bytes, a few times shorter than the text: equal texts pack
// to equal bytes, and different ones to different bytes.
ReadyAnswer prepare_answer(Result<std::shared_ptr<const std::string>> text, const std::string& known) {
    if (!text) return {failure_envelope(text.error()), {}, {}};
    const std::string& value = **text;
    if (value.size() < parked_answers::MIN_PARKED_BYTES) return {R"({"ok":true,"value":)" + value + "}", {}, {}};
    answer_pack::Packed packed;
    try {
        packed = answer_pack::pack(value);
    } catch (const std::exception& error) {
        return {failure_envelope(fmt::format("Réponse impossible à transmettre à la fenêtre : {}", error.what())), {}, {}};
    }
    std::string digest = answer_digest(packed.bytes);
    if (!known.empty() && known == digest) return {success_envelope({{"same", true}}), {}, {}};
    return {{}, std::move(packed), std::move(digest)};
}

// On the main thread: parks a packed text and names it in the envelope.
std::string envelope_of(ReadyAnswer ready) {
    if (ready.packed.bytes.empty()) return std::move(ready.envelope);
    bool list = ready.packed.list;
    return success_envelope({{"at", parked_answers::park(std::move(ready.packed.bytes))}, {"digest", ready.digest}, {"list", list}});
}

// `known` is the digest the page holds for this call's previous long answer; it is filled in
// once the call has been read, before the command runs.
commands::Reply make_reply(WindowApp& app, WebKitScriptMessageReply* reply, JSCContext* context,
                           std::shared_ptr<const std::string> known) {
    auto pending = std::make_shared<PendingReply>(reply, context);
    unsigned generation = app.page_generation();
    return [&app, pending, generation, known = std::move(known)](Result<commands::Answer> result) mutable {
        // The reference moves into the main-thread task, so the last unref never happens on a
        // worker; WebKit is touched on the main thread only.
        using Text = std::shared_ptr<const std::string>;
        ReadyAnswer ready = prepare_answer(
            result ? Result<Text>(std::move(*result).into_shared_text()) : Result<Text>(fail(result.error())), *known);
        on_main_thread([&app, pending = std::move(pending), generation, ready = std::move(ready)]() mutable {
            // A page that has gone reads nothing: its answer is neither parked nor sent.
            if (generation != app.page_generation()) return;
            std::string envelope = envelope_of(std::move(ready));
            JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    };
}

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

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& app = *static_cast<WindowApp*>(data);
    auto known = std::make_shared<std::string>();
    auto answer = make_reply(app, reply, jsc_value_get_context(message), known);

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
    if (auto it = call->find("known"); it != call->end() && it->is_string()) *known = it->get<std::string>();

    if (permissions::is_plugin_command(name)) {
        if (auto allowed = permissions::check(name, config::WINDOW_LABEL, true); !allowed) {
            answer(fail(allowed.error()));
            return TRUE;
        }
        plugins::call(app, name, args, std::move(answer));
        return TRUE;
    }
    run_in_window(app, name, std::move(args), std::move(answer));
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
