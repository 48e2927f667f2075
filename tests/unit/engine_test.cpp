// The engines' command lines, installed checks and install refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engines/engine.h"
#include "engines/systems.h"
#include "temp_home.h"

namespace {

using engines::LaunchOptions;
using engines::types::System;
using Args = std::vector<std::string>;

// The argument vector an engine builds, or its error text as the only element.
Args command_for(System system, const std::string& executable, const std::string& game, const LaunchOptions& options) {
    auto command = engines::engine_for_system(system)->build_command(executable, game, options);
    // Folding an error into one "error: " element lets successes and failures be checked against a
    // single expected vector.
    if (!command) return {"error: " + command.error()};
    return command->argv();
}

TEST(Engines, BuildTheirCommandLines) {
    TempHome home;
    std::string exe = home.write("bin/emu", "").string();
    LaunchOptions plain;
    LaunchOptions full;
    full.fullscreen = true;
    full.user_args = {"--one", "two words"};
    full.game_id = "PCSE00123";
    full.display_options.resolution_preset = "1080p";
    full.display_options.speed_limit_percent = 150;

    struct Case {
        System system;
        // A reference to `plain` or `full`, both alive for the whole loop.
        const LaunchOptions& options;
        Args expected;
    } cases[] = {
        {System::GamecubeWii, plain, {exe, "-b", "-e", "/g/game.iso"}},
        {System::GamecubeWii,
         full,
         {exe, "-b", "-C", "Dolphin.Display.Fullscreen=True", "-C", "GFX.Settings.InternalResolution=3", "-C",
          "Dolphin.Core.EmulationSpeed=1.5", "--one", "two words", "-e", "/g/game.iso"}},
        {System::Switch, plain, {exe, "/g/game.iso"}},
        {System::Switch, full, {exe, "-f", "--one", "two words", "/g/game.iso"}},
        {System::Ds, full, {exe, "-f", "--one", "two words", "/g/game.iso"}},
        {System::Ps1, full, {exe, "-batch", "-fullscreen", "--one", "two words", "--", "/g/game.iso"}},
        {System::Ps1, plain, {exe, "-batch", "--", "/g/game.iso"}},
        {System::PsVita, full, {exe, "-F", "--one", "two words", "-r", "PCSE00123"}},
        {System::Saturn, full, {exe, "-video.fs", "1", "--one", "two words", "/g/game.iso"}},
        // display options belong to the GameCube/Wii emulator alone
        {System::Gba, full, {exe, "-f", "--one", "two words", "/g/game.iso"}},
    };
    // Dolphin starts with "-b", then its "-C" overrides (fullscreen, then the display options:
    // 1080p as resolution 3 and 150 percent as speed 1.5), then user arguments, and puts "-e"
    // before the game; PS1 ends its options with "--" so the path cannot read as a flag; the Vita
    // engine gives the title id after "-r" instead of the game path.
    for (const auto& c : cases)
        EXPECT_EQ(command_for(c.system, exe, "/g/game.iso", c.options), c.expected) << c.system.id();
}

TEST(Engines, RefuseAnExecutableThatIsNotAFileAndAVitaGameWithoutTitleId) {
    TempHome home;
    std::string folder = (home.root() / "home").string();
    std::string exe = home.write("bin/emu", "").string();
    std::string package = home.write("games/game.vpk", "").string();
    struct Case {
        System system;
        std::string executable;
        std::string expected;
    } cases[] = {
        {System::GamecubeWii, folder, "error: Dolphin introuvable : configure son chemin dans Paramètres"},
        {System::Switch, "", "error: Émulateur Switch introuvable : configure son chemin dans Paramètres"},
        {System::Ds, folder + "/nothing",
         "error: melonDS introuvable : installe-le automatiquement ou configure son chemin dans Paramètres"},
        {System::Ps2, folder, "error: PCSX2 introuvable : configure son chemin ou lance la détection automatique"},
        {System::PsVita, exe, "error: Identifiant de jeu inconnu pour PlayStation Vita : rescanne la bibliothèque"},
    };
    // Each case runs with an empty title id, yet only the Vita case has a real executable, so only
    // it fails on the id; the others fail on a folder, an empty path or a missing file, with
    // wording per engine that points to automatic install or detection where the engine offers it.
    LaunchOptions empty_id;
    empty_id.game_id = "";
    for (const auto& c : cases) EXPECT_EQ(command_for(c.system, c.executable, package, empty_id), Args{c.expected});
    // Default options, with no title id at all, meet the same refusal as an empty id.
    EXPECT_EQ(command_for(System::PsVita, exe, package, LaunchOptions{}),
              Args{"error: Identifiant de jeu inconnu pour PlayStation Vita : rescanne la bibliothèque"});
}

TEST(Engines, IsInstalledOnlyForAProgramThatCanRun) {
    TempHome home;
    namespace fs = std::filesystem;
    // A non-empty file with the owner's execute bit counts as installed, and so does a symlink to
    // it.
    auto exe = home.write("bin/emu", "ELF");
    fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink(exe, home.root() / "bin/link");
    auto empty = home.write("bin/empty", "");
    fs::permissions(empty, fs::perms::owner_exec, fs::perm_options::add);
    auto unrunnable = home.write("bin/data", "ELF");
    fs::permissions(unrunnable, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    // No path, a missing path, a folder, an executable but empty file and a file with every
    // execute bit removed are all reported as not installed.
    struct Case {
        std::optional<std::string> path;
        bool installed;
    } cases[] = {
        {exe.string(), true},
        {(home.root() / "bin/link").string(), true},
        {std::nullopt, false},
        {(home.root() / "bin/none").string(), false},
        {(home.root() / "bin").string(), false},
        {empty.string(), false},
        {unrunnable.string(), false},
    };
    // NES is none of the three dedicated systems, so this checks the generic engine's test.
    auto engine = engines::engine_for_system(System::Nes);
    for (const auto& c : cases) EXPECT_EQ(engine->is_installed(c.path), c.installed) << c.path.value_or("(none)");
}

TEST(Engines, DolphinAndSwitchHaveNoAutomaticInstall) {
    TempHome home;
    auto folder = home.root() / "engines" / "switch";
    std::filesystem::create_directories(folder);
    engines::KeptChanges kept;
    // Both refuse with their own message pointing to Settings instead of installing anything.
    auto dolphin = engines::engine_for_system(System::GamecubeWii)->install(folder, Endpoints{}, {}, kept);
    auto switch_install = engines::engine_for_system(System::Switch)->install(folder, Endpoints{}, {}, kept);
    EXPECT_EQ(dolphin.error(), "Dolphin n'a pas d'installation automatique : configure son chemin dans Paramètres");
    EXPECT_EQ(switch_install.error(),
              "Aucune installation automatique pour Switch : configure le chemin de ton émulateur dans Paramètres");
    // A refused install must leave its target folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(Engines, EachSystemGetsItsEngine) {
    // Each system gets exactly one engine class: Dolphin only for GameCube/Wii, melonDS only for
    // DS, the Switch engine only for Switch, and the generic engine for every other system.
    for (System system : System::all()) {
        auto engine = engines::engine_for_system(system);
        bool dolphin = dynamic_cast<engines::DolphinEngine*>(engine.get()) != nullptr;
        bool melonds = dynamic_cast<engines::MelonDsEngine*>(engine.get()) != nullptr;
        bool switch_engine = dynamic_cast<engines::SwitchEngine*>(engine.get()) != nullptr;
        bool generic = dynamic_cast<engines::GenericEngine*>(engine.get()) != nullptr;
        EXPECT_EQ(dolphin, system == System::GamecubeWii) << system.id();
        EXPECT_EQ(melonds, system == System::Ds) << system.id();
        EXPECT_EQ(switch_engine, system == System::Switch) << system.id();
        EXPECT_EQ(generic, !dolphin && !melonds && !switch_engine) << system.id();
    }
}

}  // namespace
