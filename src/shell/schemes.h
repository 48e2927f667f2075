// The two schemes the web view loads from: the page scheme serves the embedded interface with
// its policy and the parked answers of the bridge, the "asset" scheme serves local files inside the allowed trees.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::schemes {

// Registers both schemes on the context, once, and marks them secure. Main thread.
void register_on(WebKitWebContext* context);

}  // namespace shell::schemes
