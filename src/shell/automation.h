// Remote control of the window by a WebDriver (WebKitWebDriver), for tests that drive the real
// interface like a user. Off unless the program is started with --automation. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include "app.h"
#include "util/result.h"

namespace shell::automation {

inline constexpr const char* FLAG = "--automation";

// Whether this process was started with the automation flag.
bool requested();

inline constexpr const char* SINGLE_INSTANCE_FLAG = "--single-instance";

// A driven program never hands over to another one, nor takes the single-instance name, unless
// "--single-instance" follows the flag: then it owns the name as a user's program does, so that
// a test sees what a launch of the program meanwhile finds.
bool single_instance();

// A driven program may be pointed at local stand-ins for the online services, with
// "--endpoint NAME=URL" after the flag, as kestrova-cmd takes them. Without the automation flag
// the arguments are ignored: a user's window always speaks to the real services. Fails on an
// unknown name or a missing value.
Result<void> apply_endpoints(Endpoints& endpoints);

// Lets the driver open a session on `context`; each session is handed `view`, the one view.
void enable(WebKitWebContext* context, WebKitWebView* view);

}  // namespace shell::automation
