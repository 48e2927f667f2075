/*
 * Builds and starts emulator command lines. Each engine checks that the configured executable is a
 * regular file, then lays out its arguments in a fixed order with the game last. Dolphin and the
 * Switch engine refuse to install. melonDS and every other system hand install to their release
 * installers. engine_for_system picks the engine from the system, and launch starts the line an
 * engine builds with default options.
 */
#include "engines/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "engines/release_install.h"
#include "engines/systems.h"
#include "util/process.h"

namespace engines {

namespace {

// A path that is empty or cannot be examined counts as no file; links are followed.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Each text becomes one std::string in args.
void append(std::vector<std::string>& args, const systems::TextList& texts) {
    for (auto text : texts) args.emplace_back(text);
}

void append(std::vector<std::string>& args, const std::vector<std::string>& texts) {
    args.insert(args.end(), texts.begin(), texts.end());
}

}  // namespace

// The program comes first, as argv[0], so the vector can be handed to spawn as it is.
std::vector<std::string> CommandLine::argv() const {
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    all.push_back(program);
    append(all, args);
    return all;
}

// Only whether the program can run: its size says nothing, since its own updater or a user's
// build may change it, and an emulator that launches must not be offered as missing.
bool EmulatorEngine::is_installed(const std::optional<std::string>& path) const {
    // A zero-length file fails here even when it is executable.
    struct stat info {};
    return path && ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
           ::access(path->c_str(), X_OK) == 0;
}

// Default LaunchOptions: no fullscreen, no display overrides and no user arguments. A generic
// system started by game id therefore always fails here, since game_id is empty.
Result<pid_t> EmulatorEngine::launch(const std::string& executable, const std::string& game) const {
    auto command = TRY(build_command(executable, game, LaunchOptions{}));
    process::SpawnOptions options;
    options.search_path = false;  // the path that was checked is the one started
    auto pid = process::spawn(command.argv(), options);
    // The spawn error is kept inside the French message shown to the user.
    if (!pid) return fail(fmt::format("Échec du lancement : {}", pid.error()));
    return *pid;
}

Result<std::filesystem::path> DolphinEngine::install(const std::filesystem::path&, const Endpoints&, const SwapSteps&,
                                                     KeptChanges&) const {
    // Always fails: Dolphin is never installed here, only pointed to.
    return fail("Dolphin n'a pas d'installation automatique : configure son chemin dans Paramètres");
}

Result<CommandLine> DolphinEngine::build_command(const std::string& executable, const std::string& game,
                                                 const LaunchOptions& options) const {
    if (!is_regular_file(executable)) return fail("Dolphin introuvable : configure son chemin dans Paramètres");
    // -b comes first, then the fullscreen override, the display overrides and the user's
    // arguments, and -e with the game last. With fullscreen set and nothing else, the line is: exe
    // -b -C Dolphin.Display.Fullscreen=True -e game.
    CommandLine command{executable, {"-b"}};
    if (options.fullscreen) command.args.insert(command.args.end(), {"-C", "Dolphin.Display.Fullscreen=True"});
    append(command.args, display::dolphin_args(options.display_options));
    append(command.args, options.user_args);
    command.args.insert(command.args.end(), {"-e", game});
    return command;
}

Result<std::filesystem::path> MelonDsEngine::install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                                     const SwapSteps& steps, KeptChanges& kept) const {
    // melonDS installs from its own release installer into the given folder.
    return melonds::install(folder, endpoints, steps, kept);
}

Result<CommandLine> MelonDsEngine::build_command(const std::string& executable, const std::string& game,
                                                 const LaunchOptions& options) const {
    if (!is_regular_file(executable))
        return fail("melonDS introuvable : installe-le automatiquement ou configure son chemin dans Paramètres");
    // Line: exe, then -f when fullscreen, then the user's arguments, then the game path.
    CommandLine command{executable, {}};
    if (options.fullscreen) command.args.emplace_back("-f");
    append(command.args, options.user_args);
    command.args.push_back(game);
    return command;
}

Result<std::filesystem::path> SwitchEngine::install(const std::filesystem::path&, const Endpoints&, const SwapSteps&,
                                                    KeptChanges&) const {
    return fail("Aucune installation automatique pour Switch : configure le chemin de ton émulateur dans Paramètres");
}

Result<CommandLine> SwitchEngine::build_command(const std::string& executable, const std::string& game,
                                                const LaunchOptions& options) const {
    if (!is_regular_file(executable))
        return fail("Émulateur Switch introuvable : configure son chemin dans Paramètres");
    // Built exactly like melonDS: -f when fullscreen, the user's arguments, then the game path.
    CommandLine command{executable, {}};
    if (options.fullscreen) command.args.emplace_back("-f");
    append(command.args, options.user_args);
    command.args.push_back(game);
    return command;
}

Result<std::filesystem::path> GenericEngine::install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                                     const SwapSteps& steps, KeptChanges& kept) const {
    // The row of the system table tells the generic installer what to fetch and which executable
    // to look for.
    return generic::install(def_, folder, endpoints, steps, kept);
}

Result<CommandLine> GenericEngine::build_command(const std::string& executable, const std::string& game,
                                                 const LaunchOptions& options) const {
    // The executable is checked before the game id, so a missing emulator is reported first.
    if (!is_regular_file(executable))
        return fail(
            fmt::format("{} introuvable : configure son chemin ou lance la détection automatique", def_.emulator));
    // Checked before anything is built: such a system cannot start from the file itself.
    if (def_.launch_by_game_id && (!options.game_id || options.game_id->empty()))
        return fail(fmt::format("Identifiant de jeu inconnu pour {} : rescanne la bibliothèque", def_.label));
    CommandLine command{executable, {}};
    // The order is the row's base arguments, its fullscreen arguments, the user's arguments, then
    // its pre-game arguments. Pre-game arguments stay right before the game, so user arguments
    // never come between them.
    append(command.args, def_.base_args);
    if (options.fullscreen) append(command.args, def_.fullscreen_args);
    append(command.args, options.user_args);
    append(command.args, def_.pre_game_args);
    // The check above ensures game_id holds a non-empty id whenever launch_by_game_id is set.
    command.args.push_back(def_.launch_by_game_id ? *options.game_id : game);
    return command;
}

// GenericEngine keeps a reference to what system.def() gives, so that must outlive the returned
// engine.
std::unique_ptr<EmulatorEngine> engine_for_system(types::System system) {
    switch (system.value()) {
        case types::System::GamecubeWii: return std::make_unique<DolphinEngine>();
        case types::System::Ds: return std::make_unique<MelonDsEngine>();
        case types::System::Switch: return std::make_unique<SwitchEngine>();
        default: return std::make_unique<GenericEngine>(system.def());
    }
}

}  // namespace engines
