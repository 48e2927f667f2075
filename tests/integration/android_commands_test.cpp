/*
 * Integration tests for the Android SDK commands, run through the test app against a fake SDK
 * whose tools answer with canned replies and whose invocations `sdk.calls()` returns, each written
 * as the tool's name followed by every argument in brackets. Each test gets a temporary home,
 * clears the variables through which an SDK or Java could be found elsewhere, and writes a
 * settings file that names the fake SDK's folder. Commands are called through `app.call` and
 * checked by their JSON answer or exact error text, by the tool calls they made and by the log
 * file. The last test swaps in a shell script for sdkmanager and drives `commands::dispatch` and
 * the task end sequence.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "android/sdk.h"
#include "applog.h"
#include "commands/dispatcher.h"
#include "fake_sdk.h"
#include "temp_home.h"
#include "test_app.h"

namespace {

// Expected as the first error of every command when the settings name no SDK folder, even before
// argument checks.
const std::string kNoSdk = "SDK Android introuvable : configure son chemin dans Paramètres";
// Expected prefix of an adb failure that has no more specific diagnosis; a blank line, the tool's
// path, its exit code and its output follow.
const std::string kGenericHint =
    "L'outil du SDK Android a échoué. Vérifiez l'installation du SDK (Android Studio > SDK Manager).";

// Reads a captured tool output kept under tests/fixtures/android in the source tree named by
// `KESTROVA_SOURCE_DIR`.
std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "fixtures" / "android" / name);
}

// Three emulators: one that names its AVD, one whose console fails, one that only says "OK"; a
// fourth is offline and a phone is plugged in.
const std::vector<FakeSdk::Reply> kAdbReplies = {
    {"devices",
     "List of devices attached\nemulator-5554\tdevice\nemulator-5556\tdevice\nemulator-5558\tdevice\n"
     "emulator-5560\toffline\nR58M123ABC\tdevice\n\n"},
    {"-s emulator-5554 emu avd name", "Pixel_6\r\nOK\r\n"},
    {"-s emulator-5556 emu avd name", "", 1, "error: could not connect to TCP port 5557"},
    {"-s emulator-5558 emu avd name", "OK\r\n"},
    {"-s R58M123ABC emu avd name", "Phone\nOK\n"},
};

class AndroidCommands : public ::testing::Test {
protected:
    TempHome home;
    TestApp app;
    ScopedEnv env;
    // The fake SDK lives inside the temporary home, so it must stay declared after `home`: members
    // are built in declaration order.
    FakeSdk sdk{home.root() / "sdk"};

    // With these variables unset and ProgramFiles pointed into the empty home, the settings file
    // is the only way a command can find an SDK or a JDK on the test machine.
    void SetUp() override {
        for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "JAVA_HOME", "LOCALAPPDATA"})
            env.set(name, std::nullopt);
        env.set("ProgramFiles", (home.root() / "pf").string());
        use_sdk(sdk.root().string());
    }

    // Rewrites the whole settings file each time: with no folder, `android_sdk_path` is absent;
    // cold boot is off unless asked.
    void use_sdk(const std::optional<std::string>& folder, bool cold_boot = false) {
        Json settings{{"android_cold_boot", cold_boot}};
        if (folder) settings["android_sdk_path"] = *folder;
        home.write(home.data_dir() / "settings.json", settings.dump());
    }

    // Gives an empty text while nothing has been logged, which `UnsafeArgumentsStartNothing`
    // relies on.
    std::string log() { return read_file(home.data_dir() / "kestrova.log"); }
};

TEST_F(AndroidCommands, ListsParseTheToolsOutput) {
    sdk.avdmanager({{"list avd", fixture("avd-list-recent.txt")}, {"list device", fixture("device-list-windows.txt")}});
    sdk.sdkmanager({{"--list", fixture("sdk-list-old-windows.txt")}});
    sdk.adb(kAdbReplies);

    EXPECT_EQ(app.call("list_avds"), Json::parse(R"j([
        {"name": "Pixel_6_API_34", "device": "pixel_6 (Google)", "target": "Google APIs (Google Inc.)"},
        {"name": "Tablet", "device": null, "target": "Default Android System Image"}])j"));
    EXPECT_EQ(app.call("list_device_definitions"),
              Json::parse(R"j([{"id": "Nexus 5X", "name": "Nexus 5X"}, {"id": "pixel", "name": "Pixel"}])j"));
    auto images = app.call("list_system_images");
    ASSERT_TRUE(images) << images.error();
    EXPECT_EQ(images->size(), 2u);
    EXPECT_EQ(app.call("running_avds"), Json({"Pixel_6"}));

    // Only the three emulators in state "device" are asked their AVD name: the offline
    // emulator-5560 and the phone R58M123ABC are never queried, and the failing console of 5556
    // and the bare "OK" of 5558 add no name, so only Pixel_6 is listed.
    EXPECT_EQ(sdk.calls(), (std::vector<std::string>{
                               "avdmanager [list] [avd]",
                               "avdmanager [list] [device]",
                               "sdkmanager [--list]",
                               "adb [devices]",
                               "adb [-s] [emulator-5554] [emu] [avd] [name]",
                               "adb [-s] [emulator-5556] [emu] [avd] [name]",
                               "adb [-s] [emulator-5558] [emu] [avd] [name]",
                           }));
}

// The tools are given no replies, so each prints nothing, and every listing must come back as an
// empty array, not an error.
TEST_F(AndroidCommands, ToolsThatPrintNothingGiveEmptyLists) {
    sdk.avdmanager();
    sdk.sdkmanager();
    sdk.adb();
    for (const char* command : {"list_avds", "list_device_definitions", "list_system_images", "running_avds"})
        EXPECT_EQ(app.call(command), Json::array()) << command;
}

// Known failures get a specific hint (a bad JAVA_HOME, unaccepted licences) before the tool's
// path, code and output; an adb failure with no output gets the generic hint and "(aucune
// sortie)".
TEST_F(AndroidCommands, AToolFailureIsTheCommandsError) {
    auto avdmanager = sdk.avdmanager({{"list avd", "", 1, "ERROR: JAVA_HOME is set to an invalid directory"}});
    auto sdkmanager = sdk.sdkmanager({{"--install system-images;android-34;google_apis;x86_64",
                                       "License for package Android SDK Platform 34 not accepted.\n", 1}});
    auto adb = sdk.adb({{"devices", "", 1}});
    EXPECT_EQ(app.call("list_avds"),
              fail("Java introuvable : installez un JDK 17 ou plus récent (ou Android Studio), ou corrigez la variable "
                   "d'environnement JAVA_HOME.\n\n" +
                   avdmanager.string() + " a échoué (code 1) :\nERROR: JAVA_HOME is set to an invalid directory"));
    // The reply is keyed on the trimmed package, so it matches only if the surrounding spaces are
    // removed before sdkmanager runs.
    EXPECT_EQ(app.call("install_system_image", {{"package", " system-images;android-34;google_apis;x86_64 "}}),
              fail("Licences du SDK Android non acceptées : lancez une fois « sdkmanager --licenses » ou Android "
                   "Studio.\n\n" +
                   sdkmanager.string() +
                   " a échoué (code 1) :\nLicense for package Android SDK Platform 34 not accepted."));
    std::string adb_failed = kGenericHint + "\n\n" + adb.string() + " a échoué (code 1) :\n(aucune sortie)";
    EXPECT_EQ(app.call("running_avds"), fail(adb_failed));
    // stop_avd and install_apk fail with the same adb error because both list the devices first.
    EXPECT_EQ(app.call("stop_avd", {{"name", "Pixel_6"}}), fail(adb_failed));
    EXPECT_EQ(app.call("install_apk", {{"name", "Pixel_6"}, {"path", "/apps/a.apk"}}), fail(adb_failed));
}

// Surrounding blanks, a tab included, are trimmed, while the inner space of "My Pixel" stays
// inside a single argument.
TEST_F(AndroidCommands, CreateAndDeletePassTheCheckedValues) {
    sdk.avdmanager();
    EXPECT_EQ(app.call("create_avd", {{"name", "  My Pixel "},
                                      {"package", "\tsystem-images;android-34;default;x86_64"},
                                      {"deviceId", " pixel_6 "}}),
              nullptr);
    EXPECT_EQ(app.call("delete_avd", {{"name", " My Pixel"}}), nullptr);
    sdk.sdkmanager();
    EXPECT_EQ(app.call("install_system_image", {{"package", "system-images;android-34;default;x86_64"}}), nullptr);
    EXPECT_EQ(sdk.calls(),
              (std::vector<std::string>{
                  "avdmanager [create] [avd] [-n] [My Pixel] [-k] [system-images;android-34;default;x86_64] "
                  "[-d] [pixel_6]",
                  "avdmanager [delete] [avd] [-n] [My Pixel]",
                  "sdkmanager [--install] [system-images;android-34;default;x86_64]",
              }));
}

// Leading dashes, 129 characters, newlines, slashes, spaces and shell characters must each be
// refused with the field's label, before any tool starts.
TEST_F(AndroidCommands, UnsafeArgumentsStartNothing) {
    sdk.avdmanager();
    sdk.sdkmanager();
    sdk.emulator();
    const Json good_create{{"name", "a"}, {"package", "p"}, {"deviceId", "d"}};
    struct Case {
        const char* command;
        const char* key;
        std::string value;
        std::string label;
    } cases[] = {
        {"create_avd", "name", "-n", "Nom"},
        {"create_avd", "name", std::string(129, 'x'), "Nom"},
        {"create_avd", "name", "a\nb", "Nom"},
        {"create_avd", "package", "--sdk_root=/tmp", "Paquet"},
        {"create_avd", "deviceId", "pixel/6", "Appareil"},
        {"delete_avd", "name", "x; rm -rf ~", "Nom"},
        {"delete_avd", "name", "$(reboot)", "Nom"},
        {"install_system_image", "package", "--uninstall", "Paquet"},
        {"install_system_image", "package", "a && b", "Paquet"},
        {"launch_avd", "name", "-wipe-data", "Nom"},
        {"launch_avd", "name", "a b\n-wipe-data", "Nom"},
    };
    for (const auto& c : cases) {
        // Starting from a valid create_avd argument set leaves the key under test as the only bad
        // value.
        Json args = std::string(c.command) == "create_avd" ? good_create : Json::object();
        args[c.key] = c.value;
        EXPECT_EQ(app.call(c.command, args), fail(c.label + " invalide : caractères non autorisés"))
            << c.command << c.value;
    }
    // The first rejected argument is the one reported.
    EXPECT_EQ(app.call("create_avd", {{"name", "a/"}, {"package", "p/"}, {"deviceId", "d/"}}),
              fail("Nom invalide : caractères non autorisés"));
    // No refused case started a tool or wrote a log line.
    EXPECT_TRUE(sdk.calls().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(AndroidCommands, WithoutAnSdkEveryCommandSaysSoFirst) {
    use_sdk(std::nullopt);
    struct Case {
        const char* command;
        Json args;
    } cases[] = {
        {"list_avds", Json::object()},
        {"list_device_definitions", Json::object()},
        {"list_system_images", Json::object()},
        {"running_avds", Json::object()},
        {"create_avd", {{"name", "-bad"}, {"package", "p"}, {"deviceId", "d"}}},
        {"delete_avd", {{"name", "-bad"}}},
        {"install_system_image", {{"package", "-bad"}}},
        {"launch_avd", {{"name", "-bad"}}},
        {"stop_avd", {{"name", "x"}}},
        {"install_apk", {{"name", "x"}, {"path", "/a.apk"}}},
    };
    // Even "-bad" arguments get the missing-SDK error, which shows that the SDK check comes before
    // argument validation.
    for (const auto& c : cases) EXPECT_EQ(app.call(c.command, c.args), fail(kNoSdk)) << c.command;
    // The file test of install_apk needs no SDK and comes first.
    EXPECT_EQ(app.call("install_apk", {{"name", "x"}, {"path", "/a.zip"}}),
              fail("Seuls les fichiers .apk peuvent être installés"));
}

TEST_F(AndroidCommands, StopAndInstallApkFindTheRunningAvdByItsExactName) {
    sdk.adb(kAdbReplies);
    EXPECT_EQ(app.call("stop_avd", {{"name", "Pixel_6"}}), nullptr);
    EXPECT_EQ(app.call("install_apk", {{"name", "Pixel_6"}, {"path", "/home/ana/Mon Jeu.APK"}}), nullptr);
    auto calls = sdk.calls();
    // Each command lists the devices again: "devices", three name queries and the action make five
    // calls, so kill is call 4 and install is call 9.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[4], "adb [-s] [emulator-5554] [emu] [kill]");
    // A path holding a space and an upper-case ".APK" passes as one argument.
    EXPECT_EQ(calls[9], "adb [-s] [emulator-5554] [install] [-r] [/home/ana/Mon Jeu.APK]");
    EXPECT_NE(log().find("[INFO] APK installé sur Pixel_6 : /home/ana/Mon Jeu.APK"), std::string::npos) << log();

    // Not running, or named differently (case, blank, a physical device's answer).
    for (const char* name : {"pixel_6", "Pixel_6 ", "Tablet", "Phone"}) {
        // Names are matched exactly as given: case, a trailing blank, an AVD that is not running
        // and a physical device's reply all miss.
        EXPECT_EQ(app.call("stop_avd", {{"name", name}}),
                  fail(std::string("Aucune instance en cours d'exécution pour l'AVD '") + name + "'"));
        EXPECT_EQ(app.call("install_apk", {{"name", name}, {"path", "/a.apk"}}),
                  fail(std::string("L'AVD '") + name + "' n'est pas démarré : lance-le d'abord"));
    }
    // No emulator was asked to do anything more.
    auto acted = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.find("[kill]") != std::string::npos || call.find("[install]") != std::string::npos;
    });
    calls = sdk.calls();
    EXPECT_EQ(acted, std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
                  return call.find("[kill]") != std::string::npos || call.find("[install]") != std::string::npos;
              }));
}

// ".apk" must end the path, so a trailing blank fails; "-r.apk" passes that test and then fails
// the absolute-path test, which shows the extension is checked first.
TEST_F(AndroidCommands, InstallApkTakesOnlyAnAbsoluteApkPath) {
    sdk.adb(kAdbReplies);
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"/games/app.apk ", "Seuls les fichiers .apk peuvent être installés"},
        {"/games/app.zip", "Seuls les fichiers .apk peuvent être installés"},
        {"", "Seuls les fichiers .apk peuvent être installés"},
        {"-r.apk", "Le chemin de l'APK doit être absolu"},
        {"--user 0 app.apk", "Le chemin de l'APK doit être absolu"},
        {"apps/app.apk", "Le chemin de l'APK doit être absolu"},
        {" /games/app.apk", "Le chemin de l'APK doit être absolu"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.call("install_apk", {{"name", "Pixel_6"}, {"path", c.path}}), fail(c.error)) << c.path;
    // Every refusal came before adb listed the devices.
    EXPECT_TRUE(sdk.calls().empty());
}

TEST_F(AndroidCommands, LaunchStartsTheEmulatorWithoutWaiting) {
    sdk.emulator();
    // The launch answers without waiting for the emulator, so the recorded call is polled for up
    // to 500 × 10 ms.
    auto wait_for_calls = [&](std::size_t count) {
        for (int i = 0; i < 500 && sdk.calls().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sdk.calls();
    };
    EXPECT_EQ(app.call("launch_avd", {{"name", " Pixel_6 "}}), nullptr);
    EXPECT_EQ(wait_for_calls(1), std::vector<std::string>{"emulator [-avd] [Pixel_6] [-gpu] [host]"});
    // Settings are read again on each launch, so turning cold boot on here adds "-no-snapshot" to
    // the next start.
    use_sdk(sdk.root().string(), true);
    EXPECT_EQ(app.call("launch_avd", {{"name", "Tablet"}}), nullptr);
    EXPECT_EQ(wait_for_calls(2).back(), "emulator [-avd] [Tablet] [-gpu] [host] [-no-snapshot]");
    EXPECT_NE(log().find("[INFO] Lancement de l'AVD Pixel_6"), std::string::npos) << log();

    // The line is written before the start is tried.
    std::filesystem::remove(sdk.root() / "emulator" / "emulator");
    EXPECT_EQ(app.call("launch_avd", {{"name", "Gone"}}),
              fail("Échec du lancement de l'émulateur : " +
                   std::error_code(ENOENT, std::generic_category()).message()));
    EXPECT_NE(log().find("[INFO] Lancement de l'AVD Gone"), std::string::npos) << log();
}

TEST_F(AndroidCommands, ArgumentsMustBeTexts) {
    // A number where a text is expected is refused when the arguments are decoded, and a missing
    // path is refused too.
    auto answer = app.call("create_avd", {{"name", "a"}, {"package", 3}, {"deviceId", "d"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("invalid args `package` for command `create_avd`", 0), 0u) << answer.error();
    EXPECT_FALSE(app.call("install_apk", {{"name", "a"}}));
}

// The program's end cuts a listing, which only reads and may wait on the network for minutes, and
// names it; it does not wait for an installation either, which is another program's work: the
// tool is left to finish on its own, and does.
TEST_F(AndroidCommands, TheEndCutsAListingAndLeavesAnInstallationToFinishOnItsOwn) {
    auto bin = sdk.root() / "cmdline-tools" / "latest" / "bin";
    auto started = bin / "started";
    auto installed = bin / "installed";
    // The script writes its PID to `started`; for --list it execs sleep, so that PID becomes the
    // sleeping listing's PID, and for --install it writes its package to `installed` after 2 s.
    home.write(bin / "sdkmanager", "#!/bin/sh\necho $$ >'" + started.string() +
                                       "'\n"
                                       "case \"$1\" in\n"
                                       "--list) exec sleep 60 ;;\n"
                                       "--install) sleep 2; echo \"$2\" >'" +
                                       installed.string() + "' ;;\nesac\n");
    std::filesystem::permissions(bin / "sdkmanager", std::filesystem::perms::owner_all);
    // Dispatches asynchronously, with the answer delivered through a shared promise that the
    // callback copy holds. `started` is removed first so that the wait cannot read the previous
    // run's PID, and the wait ensures the tool is running before the end begins.
    auto start = [&](const char* name, Json args) {
        std::filesystem::remove(started);
        auto answered = std::make_shared<std::promise<Result<commands::Answer>>>();
        auto answer = answered->get_future();
        commands::dispatch(app, name, std::move(args),
                           [answered](Result<commands::Answer> r) { answered->set_value(r); });
        while (read_file(started).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return answer;
    };
    auto& tasks = app.tasks();

    auto listing = start("list_system_images", Json::object());
    tasks.begin_end();
    // The end may wait at most 5 s, which is well below the listing's 60 s sleep.
    auto cut = end_reached_within(tasks, std::chrono::seconds(5));
    ASSERT_TRUE(cut) << "the end waits for a listing";
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_EQ((*cut)[0].job, "list_system_images");
    EXPECT_EQ((*cut)[0].waiting_for, "la fin de « sdkmanager »");
    ::kill(std::stoi(read_file(started)), SIGKILL);
    tasks.give_up_end();
    EXPECT_FALSE(listing.get());

    auto installing = start("install_system_image", {{"package", "system-images;android-34;default;x86_64"}});
    tasks.begin_end();
    // The end is allowed only 1 s while the installation sleeps 2 s, so it must report the tool as
    // left running rather than wait for it.
    cut = end_reached_within(tasks, std::chrono::seconds(1));
    ASSERT_TRUE(cut) << "the end waits for the installation's tool";
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_EQ((*cut)[0].job, "install_system_image");
    EXPECT_EQ((*cut)[0].left_running, "sdkmanager");
    EXPECT_EQ(read_file(installed), "") << "cut before the tool has written";
    // Polls for up to 3 s for the script to finish on its own.
    for (int i = 0; i < 300 && read_file(installed).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(installed), "system-images;android-34;default;x86_64\n") << "the tool finished on its own";
    tasks.give_up_end();
    EXPECT_TRUE(installing.get());
}

}  // namespace
