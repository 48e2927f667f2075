#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> android_commands() { return {}; }

}  // namespace commands
