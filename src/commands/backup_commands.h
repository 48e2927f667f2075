// The save backup commands' bodies that run on the blocking pool (also used by the benchmark).
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace commands {

// Finds the saves, writes them into a new archive of the backups folder, prunes the oldest
// archives and logs the result; answers the number of files written.
Result<std::uint64_t> create_backup();
// Puts back the files of the named archive of the backups folder; answers how many were written,
// or, when some could not be, an error that counts them (the log names each one).
Result<std::uint64_t> restore_backup(const std::string& name);

}  // namespace commands
