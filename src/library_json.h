// The game list as the page receives it, written row by row straight into JSON text. A library
// of 50,000 games would otherwise become 50,000 records and a JSON tree before the first byte
// of the answer, while the window waits.
#pragma once

#include <string>

#include "util/result.h"
#include "util/sqlite.h"

namespace library {

// The compact JSON text of list_games' answer, byte for byte the serialised `Game` list: the
// same rows in the same order, the same keys, escapes, nulls and errors.
Result<std::string> list_games_json(sqlite::Database& db);

}  // namespace library
