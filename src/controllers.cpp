#include "controllers.h"

#include <array>
#include <string_view>

#include "util/text.h"

namespace controllers {

namespace {

// Background events keep controllers working while the launcher's window has the focus; the
// HIDAPI drivers give rumble and the right button layout on the common pads.
constexpr std::array<std::string_view, 10> SDL_HINTS = {
    "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS",
    "SDL_GAMECONTROLLER_ALLOW_STEAM_VIRTUAL_GAMEPAD",
    "SDL_JOYSTICK_HIDAPI",
    "SDL_JOYSTICK_HIDAPI_PS4",
    "SDL_JOYSTICK_HIDAPI_PS4_RUMBLE",
    "SDL_JOYSTICK_HIDAPI_PS5",
    "SDL_JOYSTICK_HIDAPI_PS5_RUMBLE",
    "SDL_JOYSTICK_HIDAPI_SWITCH",
    "SDL_JOYSTICK_HIDAPI_XBOX",
    "SDL_JOYSTICK_HIDAPI_STEAM",
};

}  // namespace

std::vector<std::pair<std::string, std::string>> sdl_env(const Settings& settings) {
    std::vector<std::pair<std::string, std::string>> env;
    if (!settings.disable_sdl_tweaks)
        for (auto name : SDL_HINTS) env.emplace_back(name, "1");
    auto add_trimmed = [&](const char* name, const std::optional<std::string>& value) {
        if (!value) return;
        std::string trimmed = text::trim(*value);
        if (!trimmed.empty()) env.emplace_back(name, std::move(trimmed));
    };
    add_trimmed("SDL_GAMECONTROLLERCONFIG", settings.sdl_mappings);
    add_trimmed("SDL_GAMECONTROLLERCONFIG_FILE", settings.sdl_mappings_file);
    return env;
}

}  // namespace controllers
