#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> library_commands() { return {}; }

}  // namespace commands
