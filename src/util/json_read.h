// Strict readers of one JSON value into a C++ field, shared by every record the program reads
// (the settings file and argument, the library import file, command arguments): a value of the
// wrong type is an error in the reader's words, null is only accepted for optional fields.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace jsonutil {

Result<void> read_value(const Json& value, std::string& out);
Result<void> read_value(const Json& value, bool& out);
Result<void> read_value(const Json& value, std::int64_t& out);
Result<void> read_value(const Json& value, double& out);
Result<void> read_value(const Json& value, std::vector<std::string>& out);
Result<void> read_value(const Json& value, std::map<std::string, std::string>& out);

// A whole number from 0 to the type's maximum, written without decimal point or exponent.
template <class UInt>
Result<void> read_unsigned(const Json& value, UInt& out, std::string_view expected) {
    // Parsed text gives non-negative integers as unsigned; values built in code may be signed.
    bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (!whole || value.get<std::uint64_t>() > std::numeric_limits<UInt>::max())
        return fail(invalid_type(value, expected));
    out = static_cast<UInt>(value.get<std::uint64_t>());
    return {};
}

inline Result<void> read_value(const Json& value, std::uint8_t& out) { return read_unsigned(value, out, "u8"); }
inline Result<void> read_value(const Json& value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }
inline Result<void> read_value(const Json& value, std::uint64_t& out) { return read_unsigned(value, out, "u64"); }

// null means absent; anything else must have the inner type.
template <class T>
Result<void> read_value(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    TRY_VOID(read_value(value, inner));
    out = std::move(inner);
    return {};
}

}  // namespace jsonutil
