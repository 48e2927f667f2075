// Detection of emulators installed by hand, BIOS folders and the Switch key file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engines/types.h"
#include "settings.h"
#include "temp_home.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The constructor reads the old value before overwriting it. The third argument of 1 makes
    // setenv replace a value that is already set. Only the pointer to name is kept, so the name
    // must outlive the object; the string literals used here do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // getenv returns null when the variable is unset, which leaves old_ empty. That lets the
        // destructor tell "was unset" apart from "was set to an empty string".
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    // Empty means the variable did not exist before, so the destructor removes it instead of
    // setting it.
    std::optional<std::string> old_;
};

class Detection : public ::testing::Test {
protected:
    // home is declared before app, so it is built first and destroyed last.
    TempHome home;
    TestApp app;
    // Tests write this file to seed settings before a command runs. They read it afterwards to see
    // what the command stored.
    fs::path settings_file = home.data_dir() / "settings.json";

    fs::path program(const std::string& relative) {
        auto path = home.write(relative, "#!/bin/sh\n");
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
        return path;
    }
    // Only builds the absolute path text and creates nothing. bin("none") therefore names a folder
    // that never exists, and the same strings serve both as PATH entries and as expected values.
    std::string bin(const std::string& relative) { return (home.root() / relative).string(); }

    // The detected record of a system, or null.
    Json found(const Json& list, const std::string& system) {
        // Returns the first record whose "system" matches. A null Json means the system was not
        // detected, which the tests compare against nullptr.
        for (const auto& record : list)
            if (record["system"] == system) return record;
        return nullptr;
    }
};

// duckstation sits in the first PATH folder and duckstation-qt in the second, yet duckstation-qt
// is reported. So the choice follows the order of the program names, and each name is looked for
// across every folder before the next name is tried.
TEST_F(Detection, NamesComeFirstThenFolders) {
    program("a/duckstation");
    program("b/duckstation-qt");
    program("b/pcsx2");
    program("home/.local/bin/pcsx2");
    // PATH folders are joined with ':' in order: a, then b.
    ScopedEnv path("PATH", bin("a") + ":" + bin("b"));
    auto detected = *app.call("detect_engines");
    EXPECT_EQ(found(detected, "ps1"),
              Json({{"system", "ps1"}, {"path", bin("b/duckstation-qt")}, {"name", "duckstation-qt"}}));
    EXPECT_EQ(found(detected, "ps2")["path"], bin("b/pcsx2")) << "PATH before ~/.local/bin";
}

TEST_F(Detection, SearchesHomeFoldersAndReportsSharedEmulatorsPerSystem) {
    program("home/.local/bin/mgba-qt");
    program("home/Applications/xemu");
    program("home/Cemu/Cemu");                                                    // a release unpacked into ~/Cemu
    fs::create_directories(home.root() / "home" / ".local" / "bin" / "flycast");  // a folder is not a program
    // An empty PATH leaves only the folders under the home directory to search.
    ScopedEnv path("PATH", "");
    auto detected = *app.call("detect_engines");
    EXPECT_EQ(found(detected, "gba")["path"], bin("home/.local/bin/mgba-qt"));
    EXPECT_EQ(found(detected, "gb")["path"], bin("home/.local/bin/mgba-qt"));
    EXPECT_EQ(found(detected, "xbox")["path"], bin("home/Applications/xemu"));
    // The reported name is the file name of the program found, here "Cemu" from ~/Cemu/Cemu.
    EXPECT_EQ(found(detected, "wiiu"), Json({{"system", "wiiu"}, {"path", bin("home/Cemu/Cemu")}, {"name", "Cemu"}}));
    EXPECT_EQ(found(detected, "dreamcast"), nullptr);
    // Table order, one record per system.
    std::vector<std::string> order;
    // The records must follow the order of System::all(). from_id is dereferenced directly, which
    // assumes every returned id is a known system.
    for (const auto& record : detected) order.push_back(record["system"]);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
        return engines::types::System::from_id(a)->index() < engines::types::System::from_id(b)->index();
    }));
}

// The cwd is work, so "rel" or "." would reach work/rel/rpcs3 if relative entries were searched.
// "::" adds an empty entry, and bin("none") is an absolute folder that does not exist.
TEST_F(Detection, IgnoresRelativeAndEmptyPathEntries) {
    program("work/rel/rpcs3");
    auto saved = fs::current_path();
    fs::current_path(home.root() / "work");
    {
        ScopedEnv path("PATH", "rel::.:" + bin("none"));
        auto detected = *app.call("detect_engines");
        EXPECT_EQ(found(detected, "ps3"), nullptr);
    }
    {
        // A relative HOME must not make home folders resolve against the current directory either.
        ScopedEnv relative_home("HOME", "rel/..");
        ScopedEnv path("PATH", "");
        EXPECT_EQ(found(*app.call("detect_engines"), "ps3"), nullptr);
    }
    // The cwd is restored so later tests do not run inside this test's temporary folder.
    fs::current_path(saved);
}

// ps2 keeps its working stored path and is left out of the returned list. psp's stored path no
// longer exists, so the detected program replaces it. ps1 had none, so it is added.
TEST_F(Detection, ApplyStoresOnlyWhatLacksAWorkingPath) {
    program("bin/duckstation");
    program("bin/pcsx2-qt");
    program("bin/ppsspp");
    auto working = program("kept/pcsx2");
    ScopedEnv path("PATH", bin("bin"));
    home.write(settings_file, Json{{"engine_paths", {{"ps2", working.string()}, {"psp", "/gone/ppsspp"}}}}.dump());

    auto applied = app.call("apply_detected_engines");
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(found(*applied, "ps1")["path"], bin("bin/duckstation"));
    EXPECT_EQ(found(*applied, "psp")["path"], bin("bin/ppsspp"));
    EXPECT_EQ(found(*applied, "ps2"), nullptr);
    Json stored = Json::parse(read_file(settings_file));
    EXPECT_EQ(stored["engine_paths"]["ps1"], bin("bin/duckstation"));
    EXPECT_EQ(stored["engine_paths"]["ps2"], working.string());
    EXPECT_EQ(stored["engine_paths"]["psp"], bin("bin/ppsspp"));
}

// The file must stay byte-identical, which shows that nothing is rewritten or reformatted when
// there is nothing to apply.
TEST_F(Detection, ApplyWithNothingNewLeavesTheFileAlone) {
    program("bin/duckstation");
    ScopedEnv path("PATH", bin("bin"));
    // Every system already has a working emulator, whatever the machine has installed.
    auto working = program("kept/emulator");
    Json paths = Json::object();
    // Every system gets a working entry in engine_paths. The three separate *_path keys are filled
    // as well, since some emulators are stored there instead.
    for (auto system : engines::types::System::all()) paths[std::string(system.id())] = working.string();
    std::string text = Json{{"dolphin_path", working.string()},
                            {"melonds_path", working.string()},
                            {"switch_path", working.string()},
                            {"engine_paths", paths}}
                           .dump();
    home.write(settings_file, text);

    // An empty array means no system was given a new path.
    EXPECT_EQ(app.call("apply_detected_engines"), Json::array());
    EXPECT_EQ(read_file(settings_file), text);
}

// The ps2 file is found two levels down (dir/sub/file), while rom1.bin at three levels is not.
// "scph" matches SCPH-70012.BIN, so the match ignores case. An alternative like "scph|bios|rom"
// counts as one requirement.
TEST_F(Detection, BiosStatusLooksTwoLevelsDeep) {
    home.write("bios/ps2/sub/SCPH-70012.BIN", "bios");
    home.write("bios/ps2/a/b/rom1.bin", "too deep");
    home.write("bios/dc/dc_boot.bin", "boot");
    // The link points at a real BIOS file, but it is still reported missing.
    fs::create_symlink(home.root() / "bios/dc/dc_boot.bin", home.root() / "bios/dc/dc_flash.bin");
    home.write("bios/lynx/LYNXBOOT.IMG", "boot");
    home.write(settings_file, Json{{"bios_dirs",
                                    {{"ps2", bin("bios/ps2")},
                                     {"dreamcast", bin("bios/dc")},
                                     {"ps1", bin("none")},
                                     {"lynx", bin("bios/lynx/LYNXBOOT.IMG")}}}}
                                  .dump());

    EXPECT_EQ(app.call("bios_status", {{"system", "ps2"}}), Json({{"required", {"scph|bios|rom"}},
                                                                  {"dir", bin("bios/ps2")},
                                                                  {"found", {"scph|bios|rom"}},
                                                                  {"missing", Json::array()}}));
    EXPECT_EQ(app.call("bios_status", {{"system", "dreamcast"}}), Json({{"required", {"dc_boot", "dc_flash"}},
                                                                        {"dir", bin("bios/dc")},
                                                                        {"found", {"dc_boot"}},
                                                                        {"missing", {"dc_flash"}}}))
        << "a link is not a BIOS file";
    EXPECT_EQ(app.call("bios_status", {{"system", "lynx"}}), Json({{"required", {"lynxboot"}},
                                                                   {"dir", bin("bios/lynx/LYNXBOOT.IMG")},
                                                                   {"found", {"lynxboot"}},
                                                                   {"missing", Json::array()}}))
        << "the folder chosen may be the BIOS file itself";
    // A configured folder that does not exist is still reported as dir, with every requirement
    // missing.
    EXPECT_EQ(app.call("bios_status", {{"system", "ps1"}}),
              Json({{"required", {"scph"}}, {"dir", bin("none")}, {"found", Json::array()}, {"missing", {"scph"}}}));
    EXPECT_EQ(app.call("bios_status", {{"system", "xbox"}}), Json({{"required", {"mcpx", "complex|bios"}},
                                                                   {"dir", nullptr},
                                                                   {"found", Json::array()},
                                                                   {"missing", {"mcpx", "complex|bios"}}}));
    EXPECT_EQ(
        app.call("bios_status", {{"system", "gba"}}),
        Json({{"required", Json::array()}, {"dir", nullptr}, {"found", Json::array()}, {"missing", Json::array()}}));
    // Ids are case-sensitive: "PS2" is an unknown system.
    EXPECT_EQ(app.call("bios_status", {{"system", "PS2"}}), tl::unexpected(std::string("Système inconnu")));
}

// Surrounding spaces and tabs are trimmed. A blank or null dir removes the entry, and once both
// are gone, bios_dirs stays as an empty object rather than disappearing.
TEST_F(Detection, SetBiosDirTrimsOrRemoves) {
    ASSERT_EQ(app.call("set_bios_dir", {{"system", "ps1"}, {"dir", "  /bios/ps1 \t"}}), Json(nullptr));
    ASSERT_EQ(app.call("set_bios_dir", {{"system", "ps2"}, {"dir", "/bios/ps2"}}), Json(nullptr));
    EXPECT_EQ(Json::parse(read_file(settings_file))["bios_dirs"], Json({{"ps1", "/bios/ps1"}, {"ps2", "/bios/ps2"}}));
    ASSERT_EQ(app.call("set_bios_dir", {{"system", "ps1"}, {"dir", "   "}}), Json(nullptr));
    ASSERT_EQ(app.call("set_bios_dir", {{"system", "ps2"}, {"dir", nullptr}}), Json(nullptr));
    EXPECT_EQ(Json::parse(read_file(settings_file))["bios_dirs"], Json::object());
    EXPECT_EQ(app.call("set_bios_dir", {{"system", "ps9"}, {"dir", "/x"}}),
              tl::unexpected(std::string("Système inconnu")));
}

// Each write adds a key file in a location that wins over every one written before it. The final
// order of preference is config/Ryujinx/keys, config/suyu/system, config/suyu/keys, then
// data/eden/keys.
TEST_F(Detection, SwitchKeysPreferConfigThenSystemFolder) {
    EXPECT_EQ(app.call("switch_keys_status"), Json({{"found", false}, {"path", nullptr}}));
    home.write("data/eden/keys/prod.keys", "k");
    EXPECT_EQ(app.call("switch_keys_status"), Json({{"found", true}, {"path", bin("data/eden/keys/prod.keys")}}));
    home.write("config/suyu/keys/prod.keys", "k");
    EXPECT_EQ(app.call("switch_keys_status"), Json({{"found", true}, {"path", bin("config/suyu/keys/prod.keys")}}));
    home.write("config/suyu/system/prod.keys", "k");
    EXPECT_EQ(app.call("switch_keys_status"), Json({{"found", true}, {"path", bin("config/suyu/system/prod.keys")}}));
    home.write("config/Ryujinx/keys/prod.keys", "k");
    EXPECT_EQ(app.call("switch_keys_status"), Json({{"found", true}, {"path", bin("config/Ryujinx/keys/prod.keys")}}));
}

// Debian's own emulators (scripts/install-deps installs them): Dolphin and mGBA's SDL build.
TEST_F(Detection, FindsTheRealEmulatorsOnPath) {
    std::optional<fs::path> folder;
    // The loop does not break, so when both folders hold the two programs, the later candidate,
    // /usr/bin, is kept.
    for (const char* candidate : {"/usr/games", "/usr/bin"})
        if (fs::is_regular_file(fs::path(candidate) / "dolphin-emu") &&
            fs::is_regular_file(fs::path(candidate) / "mgba"))
            folder = candidate;
    ASSERT_TRUE(folder) << "dolphin-emu and mgba-sdl are not installed (scripts/install-deps)";
    // A missing folder first on PATH must be skipped rather than end the search.
    ScopedEnv path("PATH", "/nonexistent:" + folder->string());

    auto detected = *app.call("detect_engines");
    EXPECT_EQ(found(detected, "gamecube_wii"),
              Json(
                  {{"system", "gamecube_wii"}, {"path", (*folder / "dolphin-emu").string()}, {"name", "dolphin-emu"}}));
    for (const char* system : {"gba", "gb"})
        EXPECT_EQ(found(detected, system),
                  Json({{"system", system}, {"path", (*folder / "mgba").string()}, {"name", "mgba"}}));

    auto applied = *app.call("apply_detected_engines");
    EXPECT_EQ(found(applied, "gamecube_wii")["name"], "dolphin-emu");
    // Dolphin's detected path is stored under dolphin_path, not under engine_paths.
    EXPECT_EQ(Json::parse(read_file(settings_file))["dolphin_path"], (*folder / "dolphin-emu").string());
    // engine_status for gamecube_wii then reports true, based on the dolphin_path just stored.
    EXPECT_EQ(app.call("engine_status", {{"system", "gamecube_wii"}}), Json(true));
}

}  // namespace
