// Args: reads a command's arguments from the page's JSON object, with the exact rejection
// texts the page shows. Keys are camelCase ("gameId"); absent and null optionals are alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace commands {

class Args {
public:
    Args(std::string command, Json object);

    Result<std::string> text(std::string_view key) const;
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::uint64_t> size(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;

    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_size(std::string_view key) const;
    Result<std::optional<bool>> optional_flag(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;

    // The raw value of a required key (for records read by their own module), or the
    // missing-key rejection.
    Result<const Json*> required(std::string_view key) const;
    // The rejection text for a value of `key` that its reader refused with `reason`.
    std::string invalid(std::string_view key, std::string_view reason) const;

    const std::string& command() const { return command_; }

private:
    const Json* find(std::string_view key) const;  // nullptr when absent or null
    std::string missing(std::string_view key) const;

    std::string command_;
    Json object_;
};

}  // namespace commands
