/*
 * Installs a game's Vita package by running the configured emulator in its install mode, then
 * records the success as a marker file that `vita_installed` later checks for.
 * `install_vita_package` reads the settings and the game row, derives the marker path from the
 * game's id, runs the installer and waits for it to exit, and writes the marker only after a clean
 * exit. `vita_installed` reads the same row and marker path but never runs anything.
 */
#include "commands/vita_packages.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "app_data.h"
#include "applog.h"
#include "commands/engine_settings.h"
#include "commands/install_turn.h"
#include "library.h"
#include "settings.h"
#include "util/files.h"
#include "util/process.h"

namespace commands {

namespace {

// Opens the database on each call; a game id with no row is a failure, not an empty result.
Result<library::Game> read_game(std::int64_t game_id) {
    auto db = TRY(open_db());
    auto game = TRY(library::get_game(db, game_id));
    if (!game) return fail("Jeu introuvable");
    return std::move(*game);
}

// The emulator's own installation mode; its output is of no use to anybody. It runs from its
// install folder like a game, and an install or update of that folder waits for its end the same way.
Result<void> run_installer(const std::string& executable, const std::string& package) {
    process::SpawnOptions options;
    options.discard_output = true;
    options.search_path = false;
    // The start turn is held only while the process is being spawned and is released as soon as
    // `spawn` returns, whether or not it succeeded; the wait for the installer's exit runs without
    // it.
    auto folder_turn = TRY(take_start_turn(executable));
    auto pid = process::spawn({executable, "-a", package}, options);
    folder_turn.reset();
    if (!pid) return fail(fmt::format("Échec du lancement de Vita3K : {}", pid.error()));
    auto exit = process::wait_for(*pid);
    if (!exit) return fail(fmt::format("Vita3K a échoué à installer le paquet ({})", exit.error()));
    // An exit by signal counts as a failure just like a non-zero code, so only a normal exit with
    // code 0 lets the marker be written.
    if (!exit->exited_normally || exit->code != 0)
        return fail(fmt::format("Vita3K a échoué à installer le paquet ({})", process::describe(*exit)));
    return {};
}

Result<void> write_marker(const std::filesystem::path& marker) {
    std::error_code ec;
    std::filesystem::create_directories(marker.parent_path(), ec);
    if (ec) return fail(ec.message());
    // O_TRUNC makes a repeated install rewrite an existing marker instead of failing, and
    // O_CLOEXEC keeps the descriptor out of any process spawned meanwhile.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
    auto written = files::write_all_and_sync(fd, "1");
    ::close(fd);
    return written;
}

}  // namespace

Result<void> install_vita_package(std::int64_t game_id) {
    Settings settings = TRY(settings::load_settings());
    auto game = TRY(read_game(game_id));
    auto executable = engine_path(settings, "psvita");
    if (!executable) return fail("Configure d'abord Vita3K dans sa page");
    auto marker = vita_marker(game.game_id.value_or(""));
    // Refusing here means the installer never runs for a package whose success could not be
    // recorded.
    if (!marker) return fail("Identifiant du paquet illisible : rescanne la bibliothèque");
    applog::log("INFO", fmt::format("Installation du paquet Vita « {} »", game.title));
    TRY_VOID(run_installer(*executable, game.path));
    // Reached only after the installer succeeded, so a failed install leaves no marker and the
    // game still reads as not installed.
    return write_marker(*marker);
}

Result<bool> vita_installed(std::int64_t game_id) {
    auto game = TRY(read_game(game_id));
    auto marker = vita_marker(game.game_id.value_or(""));
    // A game whose marker path cannot be derived reads as not installed rather than as an error.
    if (!marker) return false;
    std::error_code ec;
    // A filesystem error while checking also reads as not installed.
    return std::filesystem::exists(*marker, ec);
}

}  // namespace commands
