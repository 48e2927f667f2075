/*
 * Reads typed command arguments from the page's JSON object. Small readers convert one value. Two
 * macros wrap them: a required key fails when it is absent, and an optional key gives nothing when
 * it is absent or null. Every rejection names the key and the command through invalid.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include "util/json_read.h"

namespace commands {

namespace {

Result<std::int64_t> read_i64(const Json& v) {
    std::int64_t out = 0;
    TRY_VOID(jsonutil::read_value(v, out));
    return out;
}

Result<std::uint64_t> read_size(const Json& v) {
    std::uint64_t out = 0;
    TRY_VOID(jsonutil::read_unsigned(v, out, "usize"));
    return out;
}

Result<std::string> read_text(const Json& v) {
    std::string out;
    TRY_VOID(jsonutil::read_value(v, out));
    return out;
}

Result<bool> read_flag(const Json& v) {
    bool out = false;
    TRY_VOID(jsonutil::read_value(v, out));
    return out;
}

Result<std::vector<std::string>> read_texts(const Json& v) {
    // A non-array is refused before any item is read. In an array, the first item that is not text
    // fails the whole list, and the items already read are dropped.
    if (!v.is_array()) return fail(jsonutil::invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(TRY(read_text(item)));
    return out;
}

}  // namespace

Args::Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}

const Json* Args::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    // A key that is present but null counts as absent, which is why optional readers treat null
    // like a missing key.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Args::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// Unlike find, this returns a present null as found, so the reader then refuses it as a wrong type
// rather than as missing; when the arguments are not an object, every key is missing.
Result<const Json*> Args::required(std::string_view key) const {
    if (object_.is_object()) {
        auto it = object_.find(key);
        if (it != object_.end()) return &*it;
    }
    return fail(missing(key));
}

// A required key given as null is a wrong type, not a missing key.
#define KESTROVA_READ_REQUIRED(reader)                  \
    const Json* value = TRY(required(key));             \
    auto read = reader(*value);                         \
    if (!read) return fail(invalid(key, read.error())); \
    return *read;

// A refusal from the item reader is wrapped by invalid: text("name") given 5 fails as "invalid
// args `name` for command `<command>`: " followed by the reader's reason.
Result<std::string> Args::text(std::string_view key) const { KESTROVA_READ_REQUIRED(read_text) }
Result<std::int64_t> Args::i64(std::string_view key) const { KESTROVA_READ_REQUIRED(read_i64) }
Result<std::uint64_t> Args::size(std::string_view key) const { KESTROVA_READ_REQUIRED(read_size) }

Result<bool> Args::flag(std::string_view key) const { KESTROVA_READ_REQUIRED(read_flag) }

Result<std::vector<std::string>> Args::texts(std::string_view key) const { KESTROVA_READ_REQUIRED(read_texts) }

#define KESTROVA_READ_OPTIONAL(reader)                  \
    const Json* value = find(key);                      \
    if (!value) return std::nullopt;                    \
    auto read = reader(*value);                         \
    if (!read) return fail(invalid(key, read.error())); \
    return std::optional(std::move(*read));

// A present value of the wrong type fails exactly as it does for a required key; only an absent or
// null key gives nullopt.
Result<std::optional<std::string>> Args::optional_text(std::string_view key) const { KESTROVA_READ_OPTIONAL(read_text) }
Result<std::optional<std::int64_t>> Args::optional_i64(std::string_view key) const { KESTROVA_READ_OPTIONAL(read_i64) }
Result<std::optional<std::uint64_t>> Args::optional_size(std::string_view key) const {
    KESTROVA_READ_OPTIONAL(read_size)
}
Result<std::optional<bool>> Args::optional_flag(std::string_view key) const { KESTROVA_READ_OPTIONAL(read_flag) }
Result<std::optional<std::vector<std::string>>> Args::optional_texts(std::string_view key) const {
    KESTROVA_READ_OPTIONAL(read_texts)
}

}  // namespace commands
