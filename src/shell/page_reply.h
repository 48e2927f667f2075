// The answer to one call from the page. WebKit's reply object waits in a holder that only the
// main thread answers and releases; the answer's text is prepared where the command ran, and a
// preparation that fails still reaches the page, as a rejection. No script value or script
// context is kept for the answer: it goes back as WebKit's reply text (see page_reply.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "shell/window_app.h"

namespace shell::page_reply {

// Takes a reference to `reply`. Main thread. The returned Reply may be copied, called and dropped
// on any thread; the first call answers the page, later ones do nothing. `known` is the digest
// the page holds for this call's previous long answer, filled in once the call has been read.
commands::Reply make(WindowApp& app, WebKitScriptMessageReply* reply, std::shared_ptr<const std::string> known);

}  // namespace shell::page_reply
