#include "library_json.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "library.h"
#include "util/json.h"

namespace library {

namespace {

enum class Field { Integer, OptionalInteger, Flag, Text, OptionalText, Tags };

struct Column {
    std::string_view key;
    Field field;
};

// The `Game` fields in GAME_COLUMNS order, which is also the order of their keys.
constexpr std::array<Column, 25> COLUMNS{{
    {"id", Field::Integer},
    {"path", Field::Text},
    {"system", Field::Text},
    {"title", Field::Text},
    {"cover_path", Field::OptionalText},
    {"metadata_checked", Field::Flag},
    {"favorite", Field::Flag},
    {"play_count", Field::Integer},
    {"play_time_secs", Field::Integer},
    {"last_played", Field::OptionalInteger},
    {"added_at", Field::Integer},
    {"kind", Field::OptionalText},
    {"game_id", Field::OptionalText},
    {"size_bytes", Field::OptionalInteger},
    {"missing", Field::Flag},
    {"title_locked", Field::Flag},
    {"rating", Field::Integer},
    {"notes", Field::OptionalText},
    {"tags", Field::Tags},
    {"launch_args", Field::OptionalText},
    {"year", Field::OptionalInteger},
    {"genres", Field::OptionalText},
    {"developer", Field::OptionalText},
    {"summary", Field::OptionalText},
    {"resolution", Field::OptionalText},
}};

void append_integer(std::string& out, std::int64_t value) {
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

// One column's value. The reads are the ones row_to_game makes, so a row it refuses fails here
// with the same error.
Result<void> append_value(std::string& out, const sqlite::Row& row, int column, Field field) {
    bool optional = field == Field::OptionalInteger || field == Field::OptionalText;
    if (optional && row.is_null(column)) {
        out += "null";
        return {};
    }
    switch (field) {
        case Field::Integer:
        case Field::OptionalInteger: append_integer(out, TRY(row.i64(column))); break;
        case Field::Flag: out += TRY(row.flag(column)) ? "true" : "false"; break;
        case Field::Text:
        case Field::OptionalText: jsonutil::append_string(out, TRY(row.text_view(column))); break;
        case Field::Tags: {
            out += '[';
            // Stored tags are parsed and written again, as the list of strings they read as.
            if (!row.is_null(column)) {
                bool first = true;
                for (const auto& tag : parse_tags(TRY(row.text_view(column)))) {
                    if (!first) out += ',';
                    first = false;
                    jsonutil::append_string(out, tag);
                }
            }
            out += ']';
            break;
        }
    }
    return {};
}

// `{"id":`, `,"path":`, …: what goes before each value.
const std::array<std::string, COLUMNS.size()>& key_prefixes() {
    static const auto prefixes = [] {
        std::array<std::string, COLUMNS.size()> all;
        for (std::size_t i = 0; i < COLUMNS.size(); ++i)
            all[i] = fmt::format("{}\"{}\":", i == 0 ? '{' : ',', COLUMNS[i].key);
        return all;
    }();
    return prefixes;
}

// Rows are at most this much larger as JSON than as stored: the keys, quotes and the words
// null, true and false.
constexpr std::size_t JSON_BYTES_PER_ROW = 512;

// A generous guess of the answer's size: the stored bytes and every id ever given, each with
// its JSON overhead. The text then never moves while it grows, and the pages it reserves but
// never writes cost no memory.
Result<std::size_t> expected_size(sqlite::Database& db) {
    auto statement =
        TRY(db.prepare("SELECT (SELECT page_count FROM pragma_page_count()) * "
                       "(SELECT page_size FROM pragma_page_size()), (SELECT max(id) FROM games)"));
    if (!TRY(statement.step())) return 0;
    auto row = statement.row();
    auto stored = row.is_null(0) ? 0 : TRY(row.i64(0));
    auto rows = row.is_null(1) ? 0 : TRY(row.i64(1));
    return static_cast<std::size_t>(std::max<std::int64_t>(0, stored) +
                                    std::max<std::int64_t>(0, rows) * JSON_BYTES_PER_ROW);
}

// The answer is written once into fresh memory, and a large list spends most of its time in
// the page faults of that memory: asked for 2 MiB pages (where the system grants them on
// request), the text takes one fault per 2 MiB instead of one per 4 KiB.
void prefer_large_pages(std::string& text) {
    constexpr std::uintptr_t PAGE = 4096;
    constexpr std::size_t WORTH_IT = std::size_t{8} << 20;  // smaller texts live among the heap's pages
    if (text.capacity() < WORTH_IT) return;
    auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + PAGE - 1) & ~(PAGE - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(PAGE - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

Result<std::string> list_games_json(sqlite::Database& db) {
    auto statement = TRY(db.prepare(list_games_query()));
    const auto& prefixes = key_prefixes();
    std::string out;
    out.reserve(TRY(expected_size(db)));
    prefer_large_pages(out);
    out += '[';
    bool first = true;
    while (TRY(statement.step())) {
        if (!first) out += ',';
        first = false;
        auto row = statement.row();
        for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
            out += prefixes[i];
            TRY_VOID(append_value(out, row, static_cast<int>(i), COLUMNS[i].field));
        }
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace library
