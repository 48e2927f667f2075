// The game systems the program supports, as values, and the two extension lookups that
// scanning, identification and the folder watcher share.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace engines::systems {
struct SystemDef;
}

namespace engines::types {

// One of the 29 supported systems; its value is its row index in `engines::systems::SYSTEMS`
// and its text form (the row's `id`) is what the database, settings and commands use.
class System {
public:
    // Row indexes of the system table, in table order.
    // Ten to a line, so that a row's index is counted at a glance.
    // clang-format off
    enum Value : std::uint8_t {
        GamecubeWii, Ds, Switch, Ps1, Ps2, Psp, Ps3, Ps4, Ps5, N3ds,
        WiiU, Gba, Gb, Nes, Snes, N64, Genesis, Dreamcast, Xbox, Saturn,
        PcEngine, PsVita, MasterSystem, GameGear, WonderSwan, Ngp, Lynx, VirtualBoy, Atari2600,
    };
    // clang-format on
    static constexpr std::size_t COUNT = 29;

    constexpr System(Value value) : value_(value) {}

    // Every system in table order.
    static const std::array<System, COUNT>& all();
    // The system whose id equals the text byte for byte; nothing when no row matches.
    static std::optional<System> from_id(std::string_view id);

    // The row's id text ("ps2", "gamecube_wii").
    std::string_view id() const;
    // The system's row in the table.
    const systems::SystemDef& def() const;

    constexpr Value value() const { return value_; }
    constexpr std::size_t index() const { return value_; }
    constexpr bool operator==(const System&) const = default;
    constexpr auto operator<=>(const System&) const = default;

private:
    Value value_;
};

// The system that files with this extension (no dot, any ASCII case) belong to, if any.
std::optional<System> system_for_extension(std::string_view extension);

// Whether files with this extension are game files for the scanner: a system's extension, or
// "chd" (compressed discs, identified by their content).
bool is_game_extension(std::string_view extension);

}  // namespace engines::types
