/*
 * Turns the static system table into `System` values and lookups. `all` is an array built at
 * compile time holding each enum value in index order. `def` indexes `SYSTEMS` by the value
 * itself, so enum order must match row order. `from_id` and `system_for_extension` scan the rows
 * in table order and return the first match.
 */
#include "engines/types.h"

#include <utility>

#include "engines/systems.h"
#include "util/text.h"

namespace engines::types {

namespace {

template <std::size_t... Index>
constexpr std::array<System, System::COUNT> make_all(std::index_sequence<Index...>) {
    return {System(static_cast<System::Value>(Index))...};
}

constexpr std::array<System, System::COUNT> ALL = make_all(std::make_index_sequence<System::COUNT>());

}  // namespace

const std::array<System, System::COUNT>& System::all() { return ALL; }

std::optional<System> System::from_id(std::string_view id) {
    for (const auto& row : systems::SYSTEMS)
        if (row.id == id) return row.system;
    return std::nullopt;
}

std::string_view System::id() const { return def().id; }

const systems::SystemDef& System::def() const { return systems::SYSTEMS[index()]; }

std::optional<System> system_for_extension(std::string_view extension) {
    std::string lower = text::ascii_lower(extension);
    // An ISO image is answered at once; which system it really holds is decided later by
    // reading its headers.
    if (lower == "iso") return System::GamecubeWii;
    for (const auto& row : systems::SYSTEMS)
        if (row.extensions.contains(lower)) return row.system;
    return std::nullopt;
}

bool is_game_extension(std::string_view extension) {
    // "chd" counts as a game file even when no row lists it, since such a file's system is decided
    // from its content.
    return system_for_extension(extension).has_value() || text::ascii_lower(extension) == "chd";
}

}  // namespace engines::types
