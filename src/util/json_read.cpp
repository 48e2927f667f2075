/*
 * Each overload checks the value's kind, then copies it into the field; a mismatch is worded by
 * invalid_type. The sequence and map forms read every element through the string overload.
 */
#include "util/json_read.h"

namespace jsonutil {

Result<void> read_value(const Json& value, std::string& out) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

Result<void> read_value(const Json& value, bool& out) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

Result<void> read_value(const Json& value, std::int64_t& out) {
    // The library counts unsigned numbers as integers too, so this branch takes signed ones only;
    // unsigned values follow, and 9223372036854775808 is refused.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<std::int64_t>();
        return {};
    }
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(value.get<std::uint64_t>());
        return {};
    }
    return fail(invalid_type(value, "i64"));
}

Result<void> read_value(const Json& value, double& out) {
    // Integers are accepted too and converted to double.
    if (!value.is_number()) return fail(invalid_type(value, "f64"));
    out = value.get<double>();
    return {};
}

Result<void> read_value(const Json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    // On a wrong element the error returns with the elements read before it left in out.
    out.clear();
    for (const auto& item : value) {
        std::string text;
        TRY_VOID(read_value(item, text));
        out.push_back(std::move(text));
    }
    return {};
}

Result<void> read_value(const Json& value, std::map<std::string, std::string>& out) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    out.clear();
    for (const auto& [key, item] : value.items()) {
        std::string text;
        TRY_VOID(read_value(item, text));
        out[key] = std::move(text);
    }
    return {};
}

}  // namespace jsonutil
