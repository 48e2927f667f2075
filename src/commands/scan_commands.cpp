#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> scan_commands() { return {}; }

}  // namespace commands
