#include "commands/install_turn.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_data.h"
#include "engines/release_folders.h"
#include "engines/systems.h"
#include "library.h"
#include "runs.h"
#include "tasks.h"
#include "util/file_lock.h"
#include "util/text.h"

namespace commands {

namespace fs = std::filesystem;
using engines::types::System;

namespace {

// How long a launch waits for a turn that someone holds for a moment (a start of kestrova-cmd
// clears what killed installs left, folder by folder) before it takes it for an install's.
constexpr auto LAUNCH_PATIENCE = std::chrono::milliseconds(300);
constexpr auto LAUNCH_LOOK = std::chrono::milliseconds(20);

// The mutex keeps threads apart where the file lock may not: emulated on NFS, it belongs to the
// whole process.
std::mutex& threads_of(System owner) {
    static std::array<std::mutex, System::COUNT> mutexes;
    return mutexes[owner.index()];
}

Result<fs::path> engines_root() { return TRY(app_data()) / "engines"; }

// The turn at once, or nothing while someone holds it.
Result<std::optional<InstallTurn>> try_take_install_turn(System owner) {
    std::unique_lock threads(threads_of(owner), std::try_to_lock);
    if (!threads.owns_lock()) return std::nullopt;
    auto processes = TRY(files::try_lock_file(files::lock_file_for(TRY(engines_root()) / std::string(owner.id()))));
    if (!processes) return std::nullopt;
    return InstallTurn{std::move(threads), std::move(*processes)};
}

}  // namespace

Result<InstallTurn> take_install_turn(System owner) {
    CuttableWait turn("la fin d'une autre installation du même émulateur");
    std::unique_lock threads(threads_of(owner));
    auto processes = TRY(engines::lock_folder(TRY(engines_root()) / std::string(owner.id())));
    return InstallTurn{std::move(threads), std::move(processes)};
}

Result<void> refuse_while_running(System owner, std::string_view change) {
    const auto users = runs::folder_users(TRY(engines_root()) / std::string(owner.id()));
    if (users.empty()) return {};
    auto db = open_db();
    std::vector<std::string> named;
    for (const auto& user : users) {
        std::string name = user.program;
        if (user.game_id && db)
            if (auto game = library::get_game(*db, *user.game_id); game && *game) name = (*game)->title;
        named.push_back(std::move(name));
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    const auto& emulator = owner.def().emulator;
    return fail(fmt::format("Ferme d'abord {} : {} ne peut pas être {} pendant qu'il tourne.", text::quoted_list(named),
                            emulator, change));
}

Result<std::optional<InstallTurn>> take_start_turn(const std::string& executable) {
    auto entry = engines::entry_holding(TRY(engines_root()), executable);
    auto owner = entry ? System::from_id(entry->string()) : std::nullopt;
    if (!owner) return std::nullopt;  // a program of the user's own: no install replaces it
    auto deadline = std::chrono::steady_clock::now() + LAUNCH_PATIENCE;
    for (;;) {
        auto turn = try_take_install_turn(*owner);
        // Where the turn cannot be taken at all (no locks on this file system, a folder we may not
        // write), no install can take it either.
        if (!turn) return std::nullopt;
        if (*turn) return std::move(*turn);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(
                fmt::format("{} est en cours d'installation ou de mise à jour : réessaie quand elle sera terminée.",
                            owner->def().emulator));
        std::this_thread::sleep_for(LAUNCH_LOOK);
    }
}

}  // namespace commands
