#include "library_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "engines/types.h"
#include "util/files.h"
#include "util/json_read.h"

namespace library {

namespace {

constexpr std::string_view CSV_HEADER =
    "title,system,kind,game_id,favorite,rating,play_count,play_time_secs,size_bytes,year,genres,developer,tags,path\n";

std::string optional_number(const std::optional<std::int64_t>& value) {
    return value ? fmt::format("{}", *value) : std::string();
}

std::string join_tags(const std::vector<std::string>& tags) {
    std::string joined;
    for (const auto& tag : tags) {
        if (!joined.empty()) joined += ';';
        joined += tag;
    }
    return joined;
}

// ---- reading one record ----

using jsonutil::read_value;

struct Field {
    std::string_view name;
    bool required;
    std::function<Result<void>(const Json&, Game&)> read;
};

template <class T>
Field field(std::string_view name, T Game::*member, bool required = false) {
    return {name, required, [member](const Json& value, Game& game) { return read_value(value, game.*member); }};
}

// The fields of an export record, in `Game` order (the order of the array form).
const std::vector<Field>& fields() {
    static const std::vector<Field> all = {
        field("id", &Game::id, true),
        field("path", &Game::path, true),
        field("system", &Game::system, true),
        field("title", &Game::title, true),
        field("cover_path", &Game::cover_path),
        field("metadata_checked", &Game::metadata_checked, true),
        field("favorite", &Game::favorite),
        field("play_count", &Game::play_count),
        field("play_time_secs", &Game::play_time_secs),
        field("last_played", &Game::last_played),
        field("added_at", &Game::added_at),
        field("kind", &Game::kind),
        field("game_id", &Game::game_id),
        field("size_bytes", &Game::size_bytes),
        field("missing", &Game::missing),
        field("title_locked", &Game::title_locked),
        field("rating", &Game::rating),
        field("notes", &Game::notes),
        field("tags", &Game::tags),
        field("launch_args", &Game::launch_args),
        field("year", &Game::year),
        field("genres", &Game::genres),
        field("developer", &Game::developer),
        field("summary", &Game::summary),
        field("resolution", &Game::resolution),
    };
    return all;
}

// The array form must hold at least the values of `id` to `metadata_checked`.
constexpr std::size_t ARRAY_REQUIRED = 6;

Result<Game> read_object(const Json& object) {
    Game game;
    for (const auto& field : fields()) {
        auto found = object.find(field.name);
        if (found == object.end()) {
            if (field.required) return fail(fmt::format("missing field `{}`", field.name));
            continue;
        }
        auto read = field.read(*found, game);
        if (!read) return fail(fmt::format("field `{}`: {}", field.name, read.error()));
    }
    return game;
}

Result<Game> read_array(const Json& array) {
    const auto& all = fields();
    if (array.size() < ARRAY_REQUIRED || array.size() > all.size())
        return fail(fmt::format("invalid length {}, expected {} to {} values", array.size(), ARRAY_REQUIRED, all.size()));
    Game game;
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto read = all[i].read(array[i], game);
        if (!read) return fail(fmt::format("field `{}`: {}", all[i].name, read.error()));
    }
    return game;
}

Result<void> merge_record(sqlite::Database& db, engines::types::System system, const Game& record) {
    TRY(insert_game_full(db, record.path, system, record.title, record.kind, record.game_id, record.size_bytes));
    TRY(db.execute("UPDATE games SET favorite = ?1, play_count = MAX(play_count, ?2),\n"
                   "                play_time_secs = MAX(play_time_secs, ?3), last_played = COALESCE(?4, last_played),\n"
                   "                title = CASE WHEN ?5 = 1 THEN ?6 ELSE title END,\n"
                   "                title_locked = MAX(title_locked, ?5),\n"
                   "                rating = MAX(rating, ?8), notes = COALESCE(notes, ?9), launch_args = "
                   "COALESCE(launch_args, ?10)\n"
                   "             WHERE path = ?7",
                   {record.favorite, record.play_count, record.play_time_secs, record.last_played, record.title_locked,
                    record.title, record.path, record.rating, record.notes, record.launch_args}));
    if (!record.tags.empty()) {
        // Imported tags only fill a row that has none of its own.
        TRY(db.execute("UPDATE games SET tags = COALESCE(tags, ?1) WHERE path = ?2",
                       {tags_column(normalize_tags(record.tags)), record.path}));
    }
    return {};
}

}  // namespace

std::string csv_escape(std::string_view field) {
    if (field.find_first_of(",\"\n") == std::string_view::npos) return std::string(field);
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string to_csv(const std::vector<Game>& games) {
    std::string out(CSV_HEADER);
    for (const auto& game : games) {
        // kind and game_id come from file headers and import files, so they are quoted like
        // every other free text.
        out += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csv_escape(game.title), game.system,
                           csv_escape(game.kind.value_or("")), csv_escape(game.game_id.value_or("")),
                           game.favorite ? "true" : "false", game.rating, game.play_count, game.play_time_secs,
                           optional_number(game.size_bytes), optional_number(game.year),
                           csv_escape(game.genres.value_or("")), csv_escape(game.developer.value_or("")),
                           csv_escape(join_tags(game.tags)), csv_escape(game.path));
    }
    return out;
}

std::string to_export_json(const std::vector<Game>& games) { return jsonutil::pretty(Json(games)); }

Result<std::vector<Game>> parse_export(std::string_view text) {
    auto document = TRY(jsonutil::parse_strict(text));
    if (!document.is_array()) return fail(jsonutil::invalid_type(document, "a sequence"));
    std::vector<Game> games;
    games.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        const Json& element = document[i];
        Result<Game> game = element.is_object()  ? read_object(element)
                            : element.is_array() ? read_array(element)
                                                 : fail(jsonutil::invalid_type(element, "struct Game"));
        if (!game) return fail(fmt::format("{} at element {}", game.error(), i));
        games.push_back(std::move(*game));
    }
    return games;
}

Result<std::uint64_t> import_games(sqlite::Database& db, const std::vector<Game>& records) {
    // One commit for the whole file instead of two or three per record; what was merged before
    // a failure is still committed.
    return sqlite::in_one_commit<std::uint64_t>(db, [&]() -> Result<std::uint64_t> {
        std::uint64_t merged = 0;
        for (const auto& record : records) {
            auto system = engines::types::System::from_id(record.system);
            if (!system) continue;
            TRY_VOID(merge_record(db, *system, record));
            ++merged;
        }
        return merged;
    });
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    auto temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    if (auto written = files::write_all_and_sync(fd, content); !written) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return written;
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return fail(std::strerror(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return fail(std::strerror(error));
    }
    return {};
}

}  // namespace library
