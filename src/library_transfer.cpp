#include "library_transfer.h"

#include <locale.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "engines/types.h"
#include "util/fast_json_reader.h"
#include "util/json_read.h"
#include "util/text.h"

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
    // Reads the value into its `Game` field; a text is moved out of the value, not copied.
    std::function<Result<void>(Json&, Game&)> read;
};

template <class T>
Result<void> take_value(Json& value, T& out) {
    return read_value(value, out);
}
Result<void> take_value(Json& value, std::string& out) {
    if (!value.is_string()) return read_value(value, out);
    out = std::move(value.get_ref<std::string&>());
    return {};
}
Result<void> take_value(Json& value, std::optional<std::string>& out) {
    if (!value.is_string()) return read_value(value, out);
    out = std::move(value.get_ref<std::string&>());
    return {};
}

template <class T>
Field field(std::string_view name, T Game::*member, bool required = false) {
    return {name, required, [member](Json& value, Game& game) { return take_value(value, game.*member); }};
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
constexpr std::size_t FIELD_COUNT = 25;

std::optional<std::size_t> field_index(std::string_view name) {
    static const auto by_name = [] {
        std::map<std::string_view, std::size_t, std::less<>> map;
        for (std::size_t i = 0; i < fields().size(); ++i) map.emplace(fields()[i].name, i);
        return map;
    }();
    auto found = by_name.find(name);
    if (found == by_name.end()) return std::nullopt;
    return found->second;
}

// The values an object record gave, by field position; checked in field order once it is whole,
// so the first problem reported does not depend on the order of the keys in the file.
using Slots = std::array<std::optional<Json>, FIELD_COUNT>;

Result<Game> read_slots(Slots& slots) {
    Game game;
    const auto& all = fields();
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        if (!slots[i]) {
            if (all[i].required) return fail(fmt::format("missing field `{}`", all[i].name));
            continue;
        }
        auto read = all[i].read(*slots[i], game);
        if (!read) return fail(fmt::format("field `{}`: {}", all[i].name, read.error()));
    }
    return game;
}

Result<Game> read_array(std::vector<Json>& values) {
    const auto& all = fields();
    if (values.size() < ARRAY_REQUIRED || values.size() > all.size())
        return fail(
            fmt::format("invalid length {}, expected {} to {} values", values.size(), ARRAY_REQUIRED, all.size()));
    Game game;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto read = all[i].read(values[i], game);
        if (!read) return fail(fmt::format("field `{}`: {}", all[i].name, read.error()));
    }
    return game;
}

// Game paths reach system calls later (existence checks, the file manager, emulators), which
// would cut a text at a NUL byte: only an absolute local path is a game path.
Result<void> check_game_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("field `path`: holds a NUL character");
    if (path.empty() || path.front() != '/') {
        if (path.find("://") != std::string::npos) return fail("field `path`: a URL, expected a local path");
        return fail("field `path`: a relative path, expected an absolute local path");
    }
    return {};
}

// A number as the whole-document reader gives it: a whole number as a signed (with a minus) or
// unsigned integer while it fits, anything else as a double, read in the C locale. Nothing when
// it overflows a double, which that reader refuses.
std::optional<Json> json_number(std::string_view token) {
    if (token.find_first_of(".eE") == std::string_view::npos) {
        const char* last = token.data() + token.size();
        if (token.starts_with('-')) {
            std::int64_t whole = 0;
            if (auto [end, ec] = std::from_chars(token.data(), last, whole); ec == std::errc() && end == last)
                return Json(whole);
        } else {
            std::uint64_t whole = 0;
            if (auto [end, ec] = std::from_chars(token.data(), last, whole); ec == std::errc() && end == last)
                return Json(whole);
        }
    }
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string terminated(token);
    double number = ::strtod_l(terminated.c_str(), nullptr, c_locale);
    if (!std::isfinite(number)) return std::nullopt;
    return Json(number);
}

// RapidJSON 1.1.0 counts a number's exponent in an int that overflows (undefined behaviour) when
// the number has more than 214,748,000 or so digits: such a text is left to the exact reader.
bool has_digit_run_over(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return false;
    std::size_t run = 0;
    for (char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > limit) return true;
    }
    return false;
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// An export nests three levels deep: the array of records, a record, its tags. Anything deeper
// is no export and is refused as soon as it opens, before a value is built for it: a file of
// brackets alone would otherwise take a hundred times its size in memory.
constexpr std::size_t MAX_NESTING = 3;

// Reads an export text with a streaming parser's events, one record at a time, so a file of
// millions of records never exists as a document in memory. Errors keep the precedence a
// whole-document read would give them: a syntax error or duplicate key anywhere, then a top value
// that is not an array, then the first bad record.
//
// Two parsers give the events. RapidJSON reads fast; wherever it is unsure or stops (a syntax
// error, a string that is not UTF-8, a number beyond a double, a NUL byte), the text is read
// again by the parser of the whole-document reader (nlohmann's, through its own events), whose
// answer and wording are then the ones given; records already handed over are not handed over
// twice. Numbers reach RapidJSON's events as text and are converted here, as that parser's own
// conversion differs from the whole-document reader's.
class ExportReader {
public:
    // Receives each valid record in file order; answers false to receive no more.
    using Take = std::function<bool(Game&&)>;

    explicit ExportReader(Take take) : take_(std::move(take)) {}

    // The problem with the file, if any, once the whole text was read.
    std::optional<std::string> read(std::string_view text) {
        constexpr std::size_t kLongestNumber = 214'000'000;
        if (text.find('\0') == std::string_view::npos && !has_digit_run_over(text, kLongestNumber)) {
            read_fast(text.starts_with(UTF8_BOM) ? text.substr(UTF8_BOM.size()) : text);
            if (!unsure_) return outcome();
        }
        std::size_t handed_over = taken_;
        ExportReader exact([&](Game&& game) {
            if (handed_over > 0) {
                --handed_over;
                return true;
            }
            return taking_ && take_(std::move(game));
        });
        exact.read_exact(text);
        return exact.outcome();
    }

    // ---- RapidJSON's events ----
    bool Null() { return value(Json(nullptr)); }
    bool Bool(bool v) { return value(Json(v)); }
    // Numbers arrive as text (RawNumber); these are never called.
    bool Int(int) { return unsure(); }
    bool Uint(unsigned) { return unsure(); }
    bool Int64(std::int64_t) { return unsure(); }
    bool Uint64(std::uint64_t) { return unsure(); }
    bool Double(double) { return unsure(); }
    bool RawNumber(const char* v, rapidjson::SizeType length, bool) {
        auto number = json_number(std::string_view(v, length));
        return number ? value(std::move(*number)) : unsure();
    }
    // The input is not checked for UTF-8 on the way, and an escaped lone surrogate (\udc00) comes
    // out as bytes that are not UTF-8 either: the exact reader words either refusal.
    bool String(const char* v, rapidjson::SizeType length, bool) {
        std::string_view text(v, length);
        return text::is_valid_utf8(text) ? value(Json(std::string(text))) : unsure();
    }
    bool Key(const char* v, rapidjson::SizeType length, bool) {
        std::string_view text(v, length);
        return text::is_valid_utf8(text) ? key(std::string(text)) : unsure();
    }
    bool StartObject() { return start_object(); }
    bool EndObject(rapidjson::SizeType) { return end_object(); }
    bool StartArray() { return start_array(); }
    bool EndArray(rapidjson::SizeType) { return end_array(); }

private:
    // The whole-document reader's parser, driven event by event.
    struct ExactEvents : nlohmann::json_sax<Json> {
        explicit ExactEvents(ExportReader& reader) : reader(reader) {}
        bool null() override { return reader.value(Json(nullptr)); }
        bool boolean(bool v) override { return reader.value(Json(v)); }
        bool number_integer(number_integer_t v) override { return reader.value(Json(v)); }
        bool number_unsigned(number_unsigned_t v) override { return reader.value(Json(v)); }
        bool number_float(number_float_t v, const string_t&) override { return reader.value(Json(v)); }
        bool string(string_t& v) override { return reader.value(Json(std::move(v))); }
        bool binary(binary_t&) override { return false; }  // JSON text has none
        bool start_object(std::size_t) override { return reader.start_object(); }
        bool key(string_t& v) override { return reader.key(std::move(v)); }
        bool end_object() override { return reader.end_object(); }
        bool start_array(std::size_t) override { return reader.start_array(); }
        bool end_array() override { return reader.end_array(); }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
            reader.problem_ = e.what();
            return false;
        }
        ExportReader& reader;
    };

    void read_fast(std::string_view text) {
        // Iterative parsing: deep nesting uses the heap, never the thread's stack.
        constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
        rapidjson::MemoryStream bytes(text.data(), text.size());
        jsonutil::FastReader reader;
        auto parsed = reader.Parse<flags>(bytes, *this);
        if (parsed.IsError() && !problem_) unsure_ = true;
    }

    void read_exact(std::string_view text) {
        ExactEvents events(*this);
        bool whole = Json::sax_parse(text.begin(), text.end(), &events);
        if (whole && !problem_) problem_ = jsonutil::nul_error(text);
    }

    std::optional<std::string> outcome() const {
        if (problem_) return problem_;
        if (!top_is_array_) return jsonutil::invalid_type(top_value_, "a sequence");
        return record_error_;
    }

    bool unsure() {
        unsure_ = true;
        return false;
    }

    bool start_object() {
        if (++depth_ > MAX_NESTING) return too_deep();
        if (!nested_.empty() || place_ == Place::Top || place_ == Place::InObject || place_ == Place::InArray) {
            nested_.push_back({Json::object(), {}, {}});
            return true;
        }
        place_ = Place::InObject;
        slots_ = Slots{};
        unknown_keys_.clear();
        current_slot_.reset();
        return true;
    }

    bool start_array() {
        if (++depth_ > MAX_NESTING) return too_deep();
        if (!nested_.empty() || place_ == Place::InObject || place_ == Place::InArray ||
            (place_ == Place::Top && top_seen_)) {
            nested_.push_back({Json::array(), {}, {}});
            return true;
        }
        if (place_ == Place::Top) {
            top_seen_ = top_is_array_ = true;
            place_ = Place::Elements;
            return true;
        }
        place_ = Place::InArray;
        values_.clear();
        return true;
    }

    bool key(std::string name) {
        if (!nested_.empty()) {
            Open& open = nested_.back();
            if (!open.keys.insert(name).second) return duplicate(name);
            open.key = std::move(name);
            return true;
        }
        // Files the program wrote list the keys in field order: try the next field first.
        std::size_t guess = current_slot_ ? *current_slot_ + 1 : 0;
        current_slot_ = guess < FIELD_COUNT && fields()[guess].name == name ? std::optional(guess) : field_index(name);
        bool fresh = current_slot_ ? !slots_[*current_slot_].has_value() : unknown_keys_.insert(name).second;
        if (!fresh) return duplicate(name);
        if (current_slot_) slots_[*current_slot_] = Json();  // taken, even before its value arrives
        return true;
    }

    bool end_object() {
        --depth_;
        if (!nested_.empty()) return close_nested();
        finish_record(read_slots(slots_));
        place_ = Place::Elements;
        return true;
    }

    bool end_array() {
        --depth_;
        if (!nested_.empty()) return close_nested();
        if (place_ == Place::Elements) {
            place_ = Place::Done;
            return true;
        }
        finish_record(read_array(values_));
        place_ = Place::Elements;
        return true;
    }

    enum class Place { Top, Elements, InObject, InArray, Done };

    // A container below a record's field (or a top value that is no array), built whole.
    struct Open {
        Json value;
        std::set<std::string> keys;
        std::string key;
    };

    bool too_deep() {
        problem_ = place_ == Place::Top
                       ? fmt::format("imbrication de plus de {} niveaux", MAX_NESTING)
                       : fmt::format("imbrication de plus de {} niveaux à l'élément {}", MAX_NESTING, next_index_);
        return false;
    }

    bool duplicate(const std::string& name) {
        problem_ = fmt::format("duplicate field `{}`", name);
        return false;
    }

    // A finished value: into the container being built, or to the place it belongs.
    bool value(Json v) {
        if (!nested_.empty()) {
            Open& open = nested_.back();
            if (open.value.is_object())
                open.value[open.key] = std::move(v);
            else
                open.value.push_back(std::move(v));
            return true;
        }
        switch (place_) {
            case Place::Top:
                top_seen_ = true;
                top_value_ = std::move(v);
                place_ = Place::Done;
                break;
            case Place::Elements: finish_record(fail(jsonutil::invalid_type(v, "struct Game"))); break;
            case Place::InObject:
                if (current_slot_) slots_[*current_slot_] = std::move(v);
                break;
            case Place::InArray: values_.push_back(std::move(v)); break;
            case Place::Done: break;
        }
        return true;
    }

    bool close_nested() {
        Json done = std::move(nested_.back().value);
        nested_.pop_back();
        return value(std::move(done));
    }

    void finish_record(Result<Game> game) {
        std::size_t index = next_index_++;
        if (record_error_) return;
        if (game) {
            if (auto path = check_game_path(game->path); !path) game = fail(path.error());
        }
        if (!game) {
            record_error_ = fmt::format("{} at element {}", game.error(), index);
            return;
        }
        if (!taking_) return;
        ++taken_;
        taking_ = take_(std::move(*game));
    }

    Take take_;
    Place place_ = Place::Top;
    bool top_seen_ = false;
    bool top_is_array_ = false;
    Json top_value_;
    std::vector<Open> nested_;
    std::size_t depth_ = 0;  // containers open, the top one included
    Slots slots_;
    std::set<std::string> unknown_keys_;
    std::optional<std::size_t> current_slot_;
    std::vector<Json> values_;
    std::size_t next_index_ = 0;
    bool taking_ = true;
    std::size_t taken_ = 0;               // records handed to take_
    bool unsure_ = false;                 // the fast parser stopped or met what it cannot judge
    std::optional<std::string> problem_;  // a syntax error or a duplicate key
    std::optional<std::string> record_error_;
};

// One statement merges a record: a new path is inserted as a scan would add it with the
// record's own values on top; a known path keeps its system and merges field by field.
constexpr std::string_view MERGE_RECORD =
    "INSERT INTO games (path, system, title, added_at, kind, game_id, size_bytes, favorite, play_count,\n"
    "                   play_time_secs, last_played, title_locked, rating, notes, launch_args, tags)\n"
    "     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, MAX(0, ?9), MAX(0, ?10), ?11, MAX(0, ?12), MAX(0, ?13),\n"
    "             ?14, ?15, ?16)\n"
    "ON CONFLICT (path) DO UPDATE SET missing = 0,\n"
    "     kind = COALESCE(?5, kind), game_id = COALESCE(?6, game_id), size_bytes = COALESCE(?7, size_bytes),\n"
    "     favorite = ?8, play_count = MAX(play_count, ?9), play_time_secs = MAX(play_time_secs, ?10),\n"
    "     last_played = COALESCE(?11, last_played), title = CASE WHEN ?12 = 1 THEN ?3 ELSE title END,\n"
    "     title_locked = MAX(title_locked, ?12), rating = MAX(rating, ?13), notes = COALESCE(notes, ?14),\n"
    "     launch_args = COALESCE(launch_args, ?15), tags = COALESCE(tags, ?16)";

Result<void> merge_record(sqlite::Statement& merge, engines::types::System system, const Game& record,
                          std::int64_t now) {
    // Imported tags only fill a row that has none of its own.
    auto tags = record.tags.empty() ? std::nullopt : tags_column(normalize_tags(record.tags));
    TRY_VOID(merge.bind({record.path, system.id(), record.title, now, record.kind, record.game_id, record.size_bytes,
                         record.favorite, record.play_count, record.play_time_secs, record.last_played,
                         record.title_locked, record.rating, record.notes, record.launch_args, tags}));
    auto stepped = merge.step();
    (void)merge.reset();
    if (!stepped) return fail(stepped.error());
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
    std::vector<Game> games;
    ExportReader reader([&](Game&& game) {
        games.push_back(std::move(game));
        return true;
    });
    if (auto problem = reader.read(text)) return fail(std::move(*problem));
    return games;
}

Result<std::uint64_t> import_export(sqlite::Database& db, std::string_view text) {
    // Records are merged while the file is read; a problem found later in the file undoes them,
    // so an invalid file changes nothing. A database error stops the merging but keeps what was
    // merged before it, as one commit per record would.
    // Large imports touch far more pages than the default cache of 2 MiB holds; this connection
    // lives for the one command only.
    TRY_VOID(db.exec_batch("PRAGMA cache_size = -65536"));
    auto merge = TRY(db.prepare(MERGE_RECORD));
    TRY_VOID(db.exec_batch("SAVEPOINT import_library"));
    const std::int64_t now = now_secs();
    std::uint64_t merged = 0;
    std::optional<std::string> database_error;
    ExportReader reader([&](Game&& record) {
        auto system = engines::types::System::from_id(record.system);
        if (!system) return true;  // a system this version does not know
        if (auto done = merge_record(merge, *system, record, now); !done) {
            database_error = done.error();
            return false;
        }
        ++merged;
        return true;
    });
    auto problem = reader.read(text);
    if (problem) (void)db.exec_batch("ROLLBACK TO import_library");
    // SQLite may have rolled the transaction back by itself (a full disk, for example).
    if (db.in_transaction()) {
        if (auto released = db.exec_batch("RELEASE import_library"); !released) {
            (void)db.exec_batch("ROLLBACK");
            if (!problem && !database_error) return fail(released.error());
        }
    }
    if (problem) return fail(fmt::format("Fichier d'export invalide : {}", *problem));
    if (database_error) return fail(std::move(*database_error));
    return merged;
}

}  // namespace library
