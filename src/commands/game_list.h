// The library list as list_games answers it, kept while nothing has been committed to the
// database: a 50,000-game library is a 25 MB text that takes a quarter of a second to write,
// and the window asks for it at every start, after every scan and after every metadata run,
// often with nothing changed.
#pragma once

#include <memory>
#include <string>

#include "util/result.h"

namespace commands {

// The visible games as JSON text, read again only when the database has changed since.
Result<std::shared_ptr<const std::string>> game_list_text();

}  // namespace commands
