// The application log: one line per record in kestrova.log, one older generation kept.
// Logging never fails towards its caller.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace applog {

// The path of kestrova.log (creating the data folder), or nothing.
std::optional<std::filesystem::path> log_path();

// Appends one record at `level` ("INFO", "WARN", "ERROR", "UI-ERROR"). Any thread. Never waits
// on the file: when kestrova.log is anything but a regular file (a FIFO, a link), the record is
// dropped.
void log(std::string_view level, std::string_view message);

// The last n lines of a text file joined by line feeds; empty when it cannot be read. Only the
// file's last MiB is read. Bytes that are not UTF-8 become U+FFFD; a line longer than
// `max_line_chars` characters is cut there and ends with "…".
std::string tail(const std::filesystem::path& path, std::size_t n,
                 std::size_t max_line_chars = std::numeric_limits<std::size_t>::max());

}  // namespace applog
