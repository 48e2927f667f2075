#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> settings_commands() { return {}; }

}  // namespace commands
