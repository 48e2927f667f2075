// The static table of the 29 supported systems: everything the program knows about each one
// (labels, emulator, executables, command-line pieces, extensions, BIOS files, where the
// emulator is released, metadata platform ids). Built into the program, never changed.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engines/types.h"

namespace engines::systems {

// A short fixed list of texts that can live in constant data (no allocation, usable before
// anything else runs).
class TextList {
public:
    static constexpr std::size_t CAPACITY = 9;

    constexpr TextList() = default;
    constexpr TextList(std::initializer_list<std::string_view> items) {
        if (items.size() > CAPACITY) throw std::length_error("TextList capacity");
        for (auto item : items) items_[count_++] = item;
    }

    constexpr const std::string_view* begin() const { return items_.data(); }
    constexpr const std::string_view* end() const { return items_.data() + count_; }
    constexpr std::size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr std::string_view operator[](std::size_t i) const { return items_[i]; }

    constexpr bool contains(std::string_view text) const {
        for (auto item : *this)
            if (item == text) return true;
        return false;
    }
    std::vector<std::string> to_vector() const { return {begin(), end()}; }

private:
    std::array<std::string_view, CAPACITY> items_{};
    std::size_t count_ = 0;
};

// One row of the system table.
struct SystemDef {
    std::string_view id;                                // lower-case identifier, stored in the database
    std::string_view label;                             // display name of the system
    std::string_view emulator;                          // display name of its emulator
    TextList executables;                               // names the emulator's executable may have
    TextList extensions;                                // lower-case file extensions without the dot
    TextList base_args;                                 // always first on the command line
    TextList fullscreen_args;                           // added for a full-screen start
    TextList pre_game_args;                             // placed just before the game
    TextList bios_files;                                // one entry per required file: prefixes joined by "|"
    std::optional<std::string_view> github_repo;        // "owner/name" of the release repository
    std::string_view download_page;                     // the emulator's download page, opened for the user
    std::optional<std::string_view> libretro_name;      // folder on the libretro thumbnail server
    std::optional<std::string_view> tgdb_platforms;     // TheGamesDB platform ids, "2,9"
    std::string_view igdb_platforms;                    // IGDB platform ids, "21,5"
    bool experimental = false;                          // marked experimental in the interface
    bool launch_by_game_id = false;                     // started with the title id instead of the file
    types::System system = types::System::GamecubeWii;  // the row's own value (its index)
};

// The 29 rows, in the order the program lists and visits systems.
extern const std::array<SystemDef, types::System::COUNT> SYSTEMS;

}  // namespace engines::systems
