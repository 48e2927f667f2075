#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> backup_commands() { return {}; }

}  // namespace commands
