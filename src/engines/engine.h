// The engine interface: what the program needs of an emulator (is it there, install it, the
// command line that plays a game, start it) and the four engines behind it. Engines hold no
// state of their own; one is made for each command that needs it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "display.h"
#include "engines/folder_swap.h"
#include "engines/kept_changes.h"
#include "engines/types.h"
#include "util/result.h"

namespace engines {

namespace systems {
struct SystemDef;
}

// What one launch asks of an engine beyond the executable and the game file.
struct LaunchOptions {
    std::vector<std::string> user_args;  // the user's extra arguments, already split
    display::DisplayOptions display_options;
    std::optional<std::string> game_id;  // the game's title id, for systems started by it
    bool fullscreen = false;
};

// A command line not yet started: the program, then its arguments.
struct CommandLine {
    std::string program;
    std::vector<std::string> args;

    // program followed by args, as a process's argument vector.
    std::vector<std::string> argv() const;
};

class EmulatorEngine {
public:
    virtual ~EmulatorEngine() = default;

    // Whether the path names a program that can run: a regular file (links followed), not empty,
    // that this user may execute. The same for every engine.
    bool is_installed(const std::optional<std::string>& path) const;

    // Installs the emulator into `folder` from its latest release (asked of `endpoints`) and
    // answers the executable's path. `steps.before_swap` runs once the new release is whole and
    // `steps.after_swap` with that path once it has taken the place of the folder's old content
    // (see replace_folder); `kept` tells what the
    // install kept of the user's changes to the old content (kept_changes.h).
    // Blocking: callers run it in their own task.
    virtual Result<std::filesystem::path> install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                                  const SwapSteps& steps, KeptChanges& kept) const = 0;

    // The command line that plays `game` with `executable`, or why there is none. The caller adds
    // the environment and where the output goes.
    virtual Result<CommandLine> build_command(const std::string& executable, const std::string& game,
                                              const LaunchOptions& options) const = 0;

    // Starts the default command line with the program's own standard streams and answers the
    // process id; the caller reaps it.
    Result<pid_t> launch(const std::string& executable, const std::string& game) const;
};

class DolphinEngine final : public EmulatorEngine {
public:
    Result<std::filesystem::path> install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                          const SwapSteps& steps, KeptChanges& kept) const override;
    Result<CommandLine> build_command(const std::string& executable, const std::string& game,
                                      const LaunchOptions& options) const override;
};

class MelonDsEngine final : public EmulatorEngine {
public:
    Result<std::filesystem::path> install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                          const SwapSteps& steps, KeptChanges& kept) const override;
    Result<CommandLine> build_command(const std::string& executable, const std::string& game,
                                      const LaunchOptions& options) const override;
};

class SwitchEngine final : public EmulatorEngine {
public:
    Result<std::filesystem::path> install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                          const SwapSteps& steps, KeptChanges& kept) const override;
    Result<CommandLine> build_command(const std::string& executable, const std::string& game,
                                      const LaunchOptions& options) const override;
};

// Every other system, driven by its row of the system table.
class GenericEngine final : public EmulatorEngine {
public:
    explicit GenericEngine(const systems::SystemDef& def) : def_(def) {}

    Result<std::filesystem::path> install(const std::filesystem::path& folder, const Endpoints& endpoints,
                                          const SwapSteps& steps, KeptChanges& kept) const override;
    Result<CommandLine> build_command(const std::string& executable, const std::string& game,
                                      const LaunchOptions& options) const override;

private:
    const systems::SystemDef& def_;
};

// The engine of a system: Dolphin, melonDS, the Switch engine, or a generic one over its row.
std::unique_ptr<EmulatorEngine> engine_for_system(types::System system);

}  // namespace engines
