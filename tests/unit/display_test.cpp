// Display overrides, xrandr reading, monitor matching and the controller environment.
#include <gtest/gtest.h>

#include "controllers.h"
#include "display.h"
#include "scoped_locale.h"
#include "temp_home.h"

namespace {

using display::DisplayMode;
using display::DisplayOptions;
using Args = std::vector<std::string>;

// `options` applies one lambda to default `DisplayOptions`; the comma expressions set several
// fields in one statement. Default options produce no arguments at all.
TEST(DolphinArgs, TranslateEachSettingInOrder) {
    auto options = [](auto change) {
        DisplayOptions o;
        change(o);
        return o;
    };
    // A custom resolution of 12 comes out as 8 and 0 as 1, while "custom" with no value adds
    // nothing; unknown or differently cased names such as "1080P" and "21:9" add nothing; speed is
    // the percent divided by 100 without trailing zeros, so 5 gives 0.05 and 4294967295, the
    // largest 32-bit value, gives 42949672.95.
    struct Case {
        DisplayOptions options;
        Args expected;
    } cases[] = {
        {{}, {}},
        {options([](auto& o) { o.resolution_preset = "custom", o.resolution_custom = 12; }),
         {"-C", "GFX.Settings.InternalResolution=8"}},
        {options([](auto& o) { o.resolution_preset = "custom", o.resolution_custom = 0; }),
         {"-C", "GFX.Settings.InternalResolution=1"}},
        {options([](auto& o) { o.resolution_preset = "custom"; }), {}},
        {options([](auto& o) { o.resolution_preset = "2160p"; }), {"-C", "GFX.Settings.InternalResolution=6"}},
        {options([](auto& o) { o.resolution_preset = "1080P"; }), {}},  // names are exact
        {options([](auto& o) { o.resolution_preset = "auto", o.aspect_ratio = "auto"; }),
         {"-C", "GFX.Settings.AspectRatio=0"}},
        {options([](auto& o) { o.aspect_ratio = "21:9"; }), {}},
        {options([](auto& o) { o.speed_limit_percent = 100; }), {"-C", "Dolphin.Core.EmulationSpeed=1"}},
        {options([](auto& o) { o.speed_limit_percent = 5; }), {"-C", "Dolphin.Core.EmulationSpeed=0.05"}},
        {options([](auto& o) { o.speed_limit_percent = 0; }), {"-C", "Dolphin.Core.EmulationSpeed=0"}},
        {options([](auto& o) { o.speed_limit_percent = 4294967295u; }),
         {"-C", "Dolphin.Core.EmulationSpeed=42949672.95"}},
        {options([](auto& o) {
             // Whatever order the fields are set in, the output comes as resolution, vsync, speed,
             // aspect ratio: "native" gives resolution 1, "stretch" gives aspect 3 and 150 percent
             // gives 1.5.
             o.aspect_ratio = "stretch", o.speed_limit_percent = 150, o.vsync = false, o.resolution_preset = "native";
         }),
         {"-C", "GFX.Settings.InternalResolution=1", "-C", "GFX.Hardware.VSync=False", "-C",
          "Dolphin.Core.EmulationSpeed=1.5", "-C", "GFX.Settings.AspectRatio=3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(display::dolphin_args(c.options), c.expected);
}

// Sample output with a CRLF header, a disconnected output whose starred mode must be ignored, a
// starred rate that is not first on its line (143.97 after "59.95 +"), an interlaced mode, starred
// lines whose size does not parse, and a mode after a blank line.
constexpr const char* XRANDR_OUTPUT =
    "Screen 0: minimum 320 x 200, current 4480 x 1440, maximum 16384 x 16384\r\n"
    "HDMI-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 527mm x 296mm\n"
    "   1920x1080     60.00*+  59.94    50.00  \n"
    "   1280x720      60.00    59.94  \n"
    "DP-1 disconnected (normal left inverted right x axis y axis)\n"
    "   2560x1440    143.97*\n"
    "DP-2 connected 2560x1440+1920+0 (normal left inverted right x axis y axis) 597mm x 336mm\n"
    "   2560x1440     59.95 +  143.97*\n"
    "   1920x1080i    60.00 \n"
    "   bogus         60.00*\n"
    "   1920xabc      60.00*\n"
    "\n"
    "   1024x768      60.00*\n";

TEST(Xrandr, ReadsTheCurrentModeOfEachConnectedOutput) {
    // Only the two connected outputs yield modes, each with its starred rate; the unparsable lines
    // and the mode after the blank line add nothing.
    EXPECT_EQ(display::parse_xrandr(XRANDR_OUTPUT),
              (std::vector<DisplayMode>{{"HDMI-1", 1920, 1080, 60.0}, {"DP-2", 2560, 1440, 143.97}}));
    // Tab indentation and an interlaced "i" suffix are accepted, each starred rate on one line
    // gives its own entry, and a line whose rates hold no number is skipped.
    EXPECT_EQ(display::parse_xrandr("HDMI-1 connected\n\t1920x1080i 50.00* 60.00*\n   640x480 **+\n"),
              (std::vector<DisplayMode>{{"HDMI-1", 1920, 1080, 50.0}, {"HDMI-1", 1920, 1080, 60.0}}));
    EXPECT_TRUE(display::parse_xrandr("").empty());
    // Bytes that are not UTF-8 and a malformed size give no modes rather than an error.
    EXPECT_TRUE(display::parse_xrandr("\xff\xfe garbage\n  12x x*\n").empty());
}

// GTK gives the process the desktop's locale; a French one writes and reads "1,5".
TEST(Display, NumbersDoNotDependOnTheProcessLocale) {
    TempHome home;
    ScopedLocale french(home.root() / "locales", "fr_FR");
    ASSERT_TRUE(french.active()) << "cannot build fr_FR (package locales)";
    DisplayOptions options;
    options.speed_limit_percent = 150;
    // Under the French locale the speed still comes out as "1.5", and "59.94" still parses as
    // 59.94 rather than stopping at the dot.
    EXPECT_EQ(display::dolphin_args(options), (Args{"-C", "Dolphin.Core.EmulationSpeed=1.5"}));
    EXPECT_EQ(display::parse_xrandr("HDMI-1 connected\n   1920x1080 59.94*\n"),
              (std::vector<DisplayMode>{{"HDMI-1", 1920, 1080, 59.94}}));
}

TEST(Display, MatchesMonitorsToModesBySizeThenPosition) {
    std::vector<DisplayMode> modes = {{"HDMI-1", 1920, 1080, 60.0}, {"DP-2", 2560, 1440, 143.97}};
    // Each monitor takes the first mode of its size; without one it falls back to the mode at its
    // own index, and with neither its rate stays empty.
    auto info = display::match_monitors({{"HDMI-1", 1920, 1080, 1.0},
                                         {std::nullopt, 1920, 1080, 2.0},
                                         {"DP-2", 3840, 2160, 1.5},
                                         {"TV", 800, 600, 1.0}},
                                        modes);
    ASSERT_EQ(info.monitors.size(), 4u);
    EXPECT_EQ(info.monitors[0].refresh_hz, 60.0);
    // A monitor without a name is called "Écran" plus its one-based position.
    EXPECT_EQ(info.monitors[1].name, "Écran 2");
    EXPECT_EQ(info.monitors[1].refresh_hz, 60.0);          // same size: the same first mode
    EXPECT_EQ(info.monitors[2].refresh_hz, std::nullopt);  // no size match, no mode at position 2
    // The maximum is taken over the monitors' matched rates, not over every mode, so DP-2's 143.97
    // is left out.
    EXPECT_EQ(info.max_refresh_hz, 60.0);
    EXPECT_EQ(jsonutil::compact(Json(info)),
              "{\"monitors\":[{\"name\":\"HDMI-1\",\"width\":1920,\"height\":1080,\"scale_factor\":1.0,"
              "\"refresh_hz\":60.0},{\"name\":\"Écran 2\",\"width\":1920,\"height\":1080,\"scale_factor\":2.0,"
              "\"refresh_hz\":60.0},{\"name\":\"DP-2\",\"width\":3840,\"height\":2160,\"scale_factor\":1.5,"
              "\"refresh_hz\":null},{\"name\":\"TV\",\"width\":800,\"height\":600,\"scale_factor\":1.0,"
              "\"refresh_hz\":null}],\"max_refresh_hz\":60.0}");

    // Sizes 1x1 and 2x2 match no mode, so the second monitor takes the mode at index 1, DP-2's
    // 143.97, which also becomes the maximum.
    auto by_position = display::match_monitors({{"a", 1, 1, 1.0}, {"b", 2, 2, 1.0}}, modes);
    EXPECT_EQ(by_position.monitors[1].refresh_hz, 143.97);
    EXPECT_EQ(by_position.max_refresh_hz, 143.97);

    auto none = display::match_monitors({{"a", 1, 1, 1.0}}, {});
    EXPECT_EQ(none.monitors[0].refresh_hz, std::nullopt);
    EXPECT_EQ(none.max_refresh_hz, std::nullopt);
}

TEST(Controllers, SdlEnvironmentFollowsTheSettings) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    Settings settings;
    // Default settings give ten variables, starting with background joystick events on and ending
    // with the Steam HIDAPI driver on.
    auto all = controllers::sdl_env(settings);
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all.front(), (std::pair<std::string, std::string>{"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1"}));
    EXPECT_EQ(all[2].first, "SDL_JOYSTICK_HIDAPI");
    EXPECT_EQ(all.back(), (std::pair<std::string, std::string>{"SDL_JOYSTICK_HIDAPI_STEAM", "1"}));

    settings.sdl_mappings = " \t\n";
    settings.sdl_mappings_file = "  /home/me/pads.txt ";
    settings.disable_sdl_tweaks = true;
    // Blank mappings are dropped, the file path is trimmed, and `disable_sdl_tweaks` removes every
    // other variable, leaving only the mappings file.
    EXPECT_EQ(controllers::sdl_env(settings), (Pairs{{"SDL_GAMECONTROLLERCONFIG_FILE", "/home/me/pads.txt"}}));

    settings.sdl_mappings = "03000000,Pad,a:b0\n";
    // The mappings text is trimmed of its newline and listed before the file variable.
    EXPECT_EQ(controllers::sdl_env(settings), (Pairs{{"SDL_GAMECONTROLLERCONFIG", "03000000,Pad,a:b0"},
                                                     {"SDL_GAMECONTROLLERCONFIG_FILE", "/home/me/pads.txt"}}));
}

}  // namespace
