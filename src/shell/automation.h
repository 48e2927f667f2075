// Remote control of the window by a WebDriver (WebKitWebDriver), for tests that drive the real
// interface like a user. Off unless the program is started with --automation. Main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::automation {

inline constexpr const char* FLAG = "--automation";

// Whether this process was started with the automation flag.
bool requested();

// Lets the driver open a session on `context`; each session is handed `view`, the one view.
void enable(WebKitWebContext* context, WebKitWebView* view);

}  // namespace shell::automation
