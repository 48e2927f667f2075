// What the close hook needs of the settings: whether `close_to_tray` is set, read afresh at
// every close request. Nothing when the settings cannot be loaded.
#pragma once

#include <optional>

namespace shell {

std::optional<bool> load_close_to_tray();

}  // namespace shell
