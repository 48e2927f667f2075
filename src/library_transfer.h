// Moving the library in and out of files: the JSON export (an array of `Game` records), the
// CSV export for spreadsheets, and the reading and merging of an export file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library.h"

namespace library {

// The CSV text: the fixed header line, then one line per game, every line ended by "\n".
std::string to_csv(const std::vector<Game>& games);
// One CSV field: quoted (inner quotes doubled) when it holds a comma, a quote or a line feed.
std::string csv_escape(std::string_view field);

// The pretty JSON text of an export: an array of the games' JSON forms.
std::string to_export_json(const std::vector<Game>& games);

// Reads an export file's text: one JSON array whose elements are `Game` objects (or arrays of
// field values in `Game` order) with absolute local paths. Any problem is an error naming what is
// wrong and where.
Result<std::vector<Game>> parse_export(std::string_view text);

// Merges the records of an export text into `games` (records of unknown systems skipped) and
// answers how many were merged. An invalid file ("Fichier d'export invalide : {}") changes
// nothing; records merged before a database error stay merged.
Result<std::uint64_t> import_export(sqlite::Database& db, std::string_view text);

}  // namespace library
