#include "shell/page_reply.h"

#include <fmt/format.h>
#include <sodium.h>

#include <atomic>
#include <string_view>

#include "shell/answer_pack.h"
#include "shell/main_thread.h"
#include "shell/parked_answers.h"

namespace shell::page_reply {

namespace {

// One call waiting for its answer: WebKit's reply object. Copies of the call's Reply share it and
// may be dropped on any thread: the reference is given back on the main thread all the same, so
// WebKit never answers or frees the reply anywhere else (an unanswered reply answers itself, with
// a script value of WebKit's, when it is released).
//
// The answer is sent as the reply's error text, which WebKit hands to the page as it is, without
// any script value in this process. A reply's value would be read by WebKit through the one
// script context it keeps for messages, whichever it is at that moment: WebKit drops that context
// after ten idle seconds and makes another at its next use, so a value made in the context of a
// message answered later (a metadata lookup takes minutes) belongs to another JavaScriptCore
// machine than the one that copies it; the copy leaves that machine holding strings of the other,
// and the window crashes when either machine is destroyed.
struct PendingReply {
    MainThreadRef<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    std::atomic<bool> claimed = false;  // set by the first call of the Reply

    explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}

    // Main thread.
    void send(const std::string& envelope) {
        webkit_script_message_reply_return_error_message(reply.get(), envelope.c_str());
    }
};

// Answers go back as one text, the envelope, which the page's shim parses: {"ok":true,"value":…},
// {"ok":true,"at":path,"digest":…,"list":…} when the value is long enough to be packed and
// parked for the page to read (see answer_pack.h), or {"ok":false,"error":…}, which the shim turns
// into a rejection with the plain text. The page receives the envelope as the message of the Error
// that WebKit's error reply rejects with.
//
// A parked answer carries a digest, which the page sends back as "known" when it asks the same
// again: an unchanged answer is then {"ok":true,"same":true}, and the page keeps the value it
// already holds instead of reading and parsing the same text twice (a reload after a scan that
// changed nothing).
struct ReadyAnswer {
    std::string envelope;        // the whole reply, unless a text is to be parked
    answer_pack::Packed packed;  // a long text, packed for the page to read
    std::string digest;          // the packed text's digest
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

std::string unsendable(std::string_view reason) {
    return fmt::format("Réponse impossible à transmettre à la fenêtre : {}", reason);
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
ReadyAnswer prepare_answer(Result<commands::Answer> result, const std::string& known) {
    if (!result) return {failure_envelope(result.error()), {}, {}};
    std::shared_ptr<const std::string> text = std::move(*result).into_shared_text();
    const std::string& value = *text;
    if (value.size() < parked_answers::MIN_PARKED_BYTES) return {R"({"ok":true,"value":)" + value + "}", {}, {}};
    answer_pack::Packed packed = answer_pack::pack(value);
    std::string digest = answer_digest(packed.bytes);
    if (!known.empty() && known == digest) return {success_envelope({{"same", true}}), {}, {}};
    return {{}, std::move(packed), std::move(digest)};
}

// A preparation that throws (memory running out, most likely) still answers the call.
ReadyAnswer prepare_or_reject(Result<commands::Answer> result, const std::string& known) {
    try {
        return prepare_answer(std::move(result), known);
    } catch (const std::exception& error) {
        return {failure_envelope(unsendable(error.what())), {}, {}};
    }
}

// On the main thread: parks a packed text and names it in the envelope.
std::string envelope_of(ReadyAnswer ready) {
    if (ready.packed.bytes.empty()) return std::move(ready.envelope);
    bool list = ready.packed.list;
    return success_envelope(
        {{"at", parked_answers::park(std::move(ready.packed.bytes))}, {"digest", ready.digest}, {"list", list}});
}

std::string envelope_or_rejection(ReadyAnswer ready) {
    try {
        return envelope_of(std::move(ready));
    } catch (const std::exception& error) {
        return failure_envelope(unsendable(error.what()));
    }
}

}  // namespace

commands::Reply make(WindowApp& app, WebKitScriptMessageReply* reply, std::shared_ptr<const std::string> known) {
    auto pending = std::make_shared<PendingReply>(reply);
    unsigned generation = app.page_generation();
    return [&app, pending, generation, known = std::move(known)](Result<commands::Answer> result) {
        // Only the first call answers; the claim comes before anything that may throw.
        if (pending->claimed.exchange(true)) return;
        ReadyAnswer ready = prepare_or_reject(std::move(result), *known);
        on_main_thread([&app, pending, generation, ready = std::move(ready)]() mutable {
            // A page that has gone reads nothing: its answer is neither parked nor sent.
            if (generation != app.page_generation()) return;
            pending->send(envelope_or_rejection(std::move(ready)));
        });
    };
}

}  // namespace shell::page_reply
