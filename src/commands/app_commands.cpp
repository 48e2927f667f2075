#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> app_commands() { return {}; }

}  // namespace commands
