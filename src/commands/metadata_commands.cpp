#include "commands/dispatcher.h"

namespace commands {

std::vector<Command> metadata_commands() { return {}; }

}  // namespace commands
