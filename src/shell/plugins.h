// The shell's own commands ("plugin:<area>|<command>") that the permission table lets through:
// events, dialogs, the window, self-update and restart. Main thread.
#pragma once

#include <string>

#include "commands/dispatcher.h"
#include "shell/window_app.h"

namespace shell::plugins {

// Answers one allowed plug-in call; an allowed command this window does not provide is refused
// with a text that names it.
void call(WindowApp& app, const std::string& name, const Json& args, commands::Reply reply);

}  // namespace shell::plugins
