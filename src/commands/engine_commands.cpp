#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> engine_commands() { return {}; }

}  // namespace commands
