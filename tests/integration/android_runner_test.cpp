/*
 * Drives the Android SDK helpers through a fake SDK folder and real shell scripts. It covers
 * run_tool's output, its French failure text with a hint chosen from the tool's output, start
 * errors, large outputs, children left running and inherited descriptors, then the JDK search,
 * jdk_major, configured_sdk_path and safe_arg, and finally the system adb when it is installed.
 * The AndroidRunner fixture owns a temporary home, a scoped environment and the fake SDK. SetUp
 * clears the SDK and Java variables and points ProgramFiles at an empty folder, so each test
 * builds exactly the JDKs and settings it checks.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "android/devices.h"
#include "android/sdk.h"
#include "android/tool_runner.h"
#include "fake_sdk.h"
#include "settings.h"
#include "temp_home.h"

// Needed by posix_spawnp in inherited_pipes, so that the spawned sleep gets this process's own
// environment.
extern char** environ;

namespace {

using namespace android;

// The hints are compared verbatim with run_tool's failure text, so a change of wording in the
// runner has to be made here as well.
const std::string kJavaHint =
    "Java introuvable : installez un JDK 17 ou plus récent (ou Android Studio), ou corrigez la variable "
    "d'environnement JAVA_HOME.";
const std::string kOldJavaHint = "Java trop ancien : les outils Android exigent un JDK 17 ou plus récent.";
const std::string kLicenceHint =
    "Licences du SDK Android non acceptées : lancez une fois « sdkmanager --licenses » ou Android Studio.";
const std::string kGenericHint =
    "L'outil du SDK Android a échoué. Vérifiez l'installation du SDK (Android Studio > SDK Manager).";

// Turns an errno value into the standard library's message; for example, ENOENT gives the text
// expected after "Échec d'exécution de … : ".
std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Every variable the SDK code reads starts out unset, and the JDK search looks in an empty folder.
class AndroidRunner : public ::testing::Test {
protected:
    // Declared first because sdk and program_files are initialised from its root, and members are
    // built in declaration order.
    TempHome home;
    ScopedEnv env;
    FakeSdk sdk{home.root() / "sdk"};
    std::filesystem::path program_files = home.root() / "pf";

    // Clearing the variables makes every test start from "nothing configured", whatever the
    // machine running the tests has set.
    void SetUp() override {
        // Setting a variable to std::nullopt unsets it rather than giving it an empty value.
        for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "JAVA_HOME", "LOCALAPPDATA"})
            env.set(name, std::nullopt);
        // Created so that the JDK search meets an existing but empty ProgramFiles folder, not a
        // missing one.
        std::filesystem::create_directories(program_files);
        env.set("ProgramFiles", program_files.string());
    }

    // Makes a folder look like a JDK by writing an executable-looking bin/java into it. It answers
    // the folder itself, which is the form in which find_jdk reports a JDK.
    std::filesystem::path java_at(const std::filesystem::path& folder) {
        home.write(folder / "bin" / "java", "#!/bin/sh\n");
        return folder;
    }
};

// Standard error ("Warning: ignored") is dropped, and standard output keeps its leading spaces and
// final newline. The recorded call shows each argument in brackets, so the argument with a space,
// the empty one and the one with a semicolon each arrive as a single argument, with no shell
// splitting them.
TEST_F(AndroidRunner, SuccessAnswersStandardOutputOnly) {
    auto tool = sdk.tool("t", {{"*", "  listing\n", 0, "Warning: ignored\n"}});
    EXPECT_EQ(run_tool(tool, {"a b", "", "-x;y"}), "  listing\n");
    EXPECT_EQ(sdk.calls(), std::vector<std::string>{"t [a b] [] [-x;y]"});
}

// Each row gives the tool's stdout, stderr and exit code, then the expected hint and detail. The
// detail is stdout and then stderr, each trimmed and joined by a newline, or "(aucune sortie)"
// when both are empty. Invalid UTF-8 is replaced by U+FFFD. For example, "\n  partial output  \n"
// and "\n boom \n" give "partial output\nboom".
TEST_F(AndroidRunner, FailureTextCarriesTheHintTheToolTheCodeAndTheOutput) {
    struct Case {
        std::string out, err;
        int code;
        std::string hint, detail;
    } cases[] = {
        {"", "", 1, kGenericHint, "(aucune sortie)"},
        {"ERROR: JAVA_HOME is set to an invalid directory: /x\n", "", 1, kJavaHint,
         "ERROR: JAVA_HOME is set to an invalid directory: /x"},
        {"", "ERROR: No JAVA_HOME and no 'java' command could be found in your PATH.", 1, kJavaHint,
         "ERROR: No JAVA_HOME and no 'java' command could be found in your PATH."},
        {"", "no 'java' command could be found", 2, kJavaHint, "no 'java' command could be found"},
        {"Exception: java.lang.UnsupportedClassVersionError: has been compiled by a more recent version", "", 1,
         kOldJavaHint, "Exception: java.lang.UnsupportedClassVersionError: has been compiled by a more recent version"},
        {"License for package Android Emulator not accepted.\n", "", 1, kLicenceHint,
         "License for package Android Emulator not accepted."},
        // The Java rule comes first; a lower-case variable name matches nothing.
        {"Licences not accepted", "JAVA_HOME missing", 1, kJavaHint, "Licences not accepted\nJAVA_HOME missing"},
        {"java_home is lower case", "", 1, kGenericHint, "java_home is lower case"},
        {"\n  partial output  \n", "\n boom \n", 3, kGenericHint, "partial output\nboom"},
        {"", "only on stderr\n", 4, kGenericHint, "only on stderr"},
        {"bad byte \xff here", "", 5, kGenericHint, "bad byte \xEF\xBF\xBD here"},
    };
    // The expected text is the hint, a blank line, the tool's path, the exit code and the detail.
    // On failure the case's outputs are streamed to show which row broke.
    for (const auto& c : cases) {
        auto tool = sdk.tool("t", {{"*", c.out, c.code, c.err}});
        EXPECT_EQ(run_tool(tool, {}), fail(c.hint + "\n\n" + tool.string() + " a échoué (code " +
                                           std::to_string(c.code) + ") :\n" + c.detail))
            << c.out << c.err;
    }
}

// A process killed by a signal has no exit code, so the text says "code inconnu". Output written
// before the signal ("dying") is still reported, with the generic hint.
TEST_F(AndroidRunner, ToolEndedBySignalHasAnUnknownCode) {
    auto tool = sdk.tool("t");
    home.write(tool, "#!/bin/sh\necho dying\nkill -KILL $$\n");
    EXPECT_EQ(run_tool(tool, {}), fail(kGenericHint + "\n\n" + tool.string() + " a échoué (code inconnu) :\ndying"));
}

// A start failure gives no hint and no output: only the program's path and the errno text. A
// missing file gives ENOENT, a file without execute permission gives EACCES, and a path that runs
// through a regular file used as the SDK folder gives ENOTDIR.
TEST_F(AndroidRunner, ToolThatCannotStartIsNamedWithTheSystemError) {
    auto not_runnable = sdk.tool("not-runnable");
    std::filesystem::permissions(not_runnable,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A regular file used as the SDK root, so that avdmanager_path below it passes through a
    // non-directory.
    auto file_as_sdk = home.write("file-sdk", "not a folder");
    struct Case {
        std::filesystem::path program;
        int error;
    } cases[] = {
        {sdk.root() / "missing", ENOENT},
        {not_runnable, EACCES},
        {avdmanager_path(file_as_sdk), ENOTDIR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_tool(c.program, {"list", "avd"}),
                  fail("Échec d'exécution de " + c.program.string() + " : " + system_text(c.error)));
    // None of the three programs ever ran, so the fake SDK recorded no call.
    EXPECT_TRUE(sdk.calls().empty());
}

TEST_F(AndroidRunner, ReadsMegabytesOnBothOutputsWithoutBlocking) {
    // stderr is filled first: a reader that waits for the end of stdout first would block forever.
    auto tool = sdk.tool("t");
    // The script writes 3 000 000 bytes to each stream, far more than a pipe buffer holds. It
    // therefore stalls unless both pipes are drained while it runs.
    home.write(tool,
               "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' e >&2\nhead -c 3000000 /dev/zero | tr '\\0' o\n"
               "head -c 3000000 /dev/zero | tr '\\0' e >&2\n");
    auto out = run_tool(tool, {});
    // Only the first 200 characters of a failure are shown, since the error would carry megabytes
    // of output.
    ASSERT_TRUE(out) << out.error().substr(0, 200);
    // On success only the stdout bytes come back; the 6 000 000 "e" bytes on stderr are discarded.
    EXPECT_EQ(*out, std::string(3000000, 'o'));
}

TEST_F(AndroidRunner, DoesNotWaitForAProcessTheToolLeftHoldingItsOutput) {
    // Like adb starting its server: the tool exits, its child keeps the inherited outputs.
    auto pid_file = home.root() / "left.pid";
    auto tool = sdk.tool("t");
    // The script starts a 60-second sleep in the background, which inherits stdout and stderr,
    // writes its pid and exits. A runner that waited for end of file on its pipes would hang for
    // the full minute.
    home.write(tool, "#!/bin/sh\nsleep 60 &\necho $! > '" + pid_file.string() + "'\necho started\n");
    EXPECT_EQ(run_tool(tool, {}), "started\n");
    pid_t left = std::stoi(read_file(pid_file));
    // kill answering 0 shows the background sleep was still alive when run_tool returned, so the
    // runner did not wait for it. Killing it also leaves no process behind.
    EXPECT_EQ(::kill(left, SIGKILL), 0);
}

// The pipes of anything another process inherits with fork and exec, from descriptor 3 on.
int inherited_pipes() {
    // Spawns a sleep that inherits whatever descriptors are not close-on-exec, then reads the
    // child's /proc/<pid>/fd. It counts entries above 2 that link to "pipe:", then kills and reaps
    // the child. It answers -1 if the spawn fails.
    pid_t pid = 0;
    char sleep_name[] = "sleep", seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return -1;
    int pipes = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "fd")) {
        std::error_code ec;
        // A descriptor that disappears between listing and reading gives an error and an empty
        // target, so it is simply not counted.
        auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        // Entries of the fd folder are named by descriptor number; 0 to 2 are the standard streams
        // and are skipped.
        if (std::stoi(fd.path().filename()) > 2 && target.starts_with("pipe:")) ++pipes;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return pipes;
}

// The tool runs for about half a second. After 150 ms, a process spawned while run_tool is blocked
// must see the same number of inherited pipes as one spawned before. That holds only if the
// runner's pipe ends are close-on-exec.
TEST_F(AndroidRunner, AProcessStartedDuringARunDoesNotInheritItsOutputs) {
    // An emulator launched while a tool runs must not hold the tool's outputs open.
    auto tool = sdk.tool("t");
    home.write(tool, "#!/bin/sh\nsleep 0.5\necho done\n");
    int before = inherited_pipes();
    // std::launch::async forces a separate thread, so the count below is taken while run_tool is
    // still blocked on the script.
    auto run = std::async(std::launch::async, [&] { return run_tool(tool, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(inherited_pipes(), before);
    EXPECT_EQ(run.get(), "done\n");
}

// The script prints its JAVA_HOME, or "unset". A JAVA_HOME with a bin/java is passed on as it is,
// even a JDK 11. An empty or invalid one is replaced by the JDK the search finds, or removed when
// none is found.
TEST_F(AndroidRunner, ToolsGetAUsableJavaHomeOrNone) {
    auto tool = sdk.tool("t");
    home.write(tool, "#!/bin/sh\nprintf '%s' \"${JAVA_HOME-unset}\"\n");
    auto own_java = java_at(home.root() / "jdk-11");
    auto vendor_jdk = java_at(program_files / "Zulu" / "zulu21.30-ca-jdk21");
    struct Case {
        std::optional<std::string> java_home;
        bool vendor_installed;
        std::string child_sees;
    } cases[] = {
        {own_java.string(), true, own_java.string()},  // kept even when too old for the tools
        {"/nowhere", false, "unset"},
        {std::nullopt, false, "unset"},
        {"", true, vendor_jdk.string()},
        {"/nowhere", true, vendor_jdk.string()},
    };
    for (const auto& c : cases) {
        // Moves the vendor JDK between ProgramFiles and the home root, so its presence matches the
        // case without being rebuilt.
        auto vendor = program_files / "Zulu", away = home.root() / "Zulu";
        if (c.vendor_installed != std::filesystem::exists(vendor))
            c.vendor_installed ? std::filesystem::rename(away, vendor) : std::filesystem::rename(vendor, away);
        env.set("JAVA_HOME", c.java_home);
        EXPECT_EQ(run_tool(tool, {}), c.child_sees) << c.java_home.value_or("(unset)");
        // The program's own environment never changes.
        EXPECT_EQ(std::getenv("JAVA_HOME") ? std::optional<std::string>(std::getenv("JAVA_HOME")) : std::nullopt,
                  c.java_home);
    }
}

// The steps show the order. At first nothing is found. A jdk1.8 folder reads as major 1 and is
// refused, and a folder without bin/java is ignored. Of two JDK 17 folders, the path that sorts
// last wins. A JDK 21 beats both. An Android Studio jbr under LOCALAPPDATA beats any vendor JDK,
// and one under ProgramFiles beats that one.
TEST_F(AndroidRunner, JdkSearchPrefersAndroidStudioThenTheHighestVendorVersion) {
    EXPECT_EQ(find_jdk(), std::nullopt);

    java_at(program_files / "Java" / "jdk1.8.0_292");                     // old naming: major 1
    home.write(program_files / "Zulu" / "jdk-25" / "README", "no java");  // no bin/java
    EXPECT_EQ(find_jdk(), std::nullopt);

    java_at(program_files / "Java" / "jdk-17.0.2");
    auto microsoft_17 = java_at(program_files / "Microsoft" / "jdk-17.0.10.7-hotspot");
    EXPECT_EQ(find_jdk(), microsoft_17);  // equal majors: the path that sorts last

    auto adoptium_21 = java_at(program_files / "Eclipse Adoptium" / "jdk-21.0.1+12");
    EXPECT_EQ(find_jdk(), adoptium_21);

    auto local = home.root() / "local";
    env.set("LOCALAPPDATA", local.string());
    auto local_studio = java_at(local / "Programs" / "Android Studio" / "jbr");
    EXPECT_EQ(find_jdk(), local_studio);
    auto studio = java_at(program_files / "Android" / "Android Studio" / "jbr");
    EXPECT_EQ(find_jdk(), studio);
}

// With ProgramFiles unset, the search uses the literal folder name "C:\\Program Files" relative to
// the working folder. On Linux that is one odd path element below the home root, and the answer is
// relative too. The working folder is put back before the check.
TEST_F(AndroidRunner, JdkSearchWithoutProgramFilesLooksBelowTheWorkingFolder) {
    env.set("ProgramFiles", std::nullopt);
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(home.root());
    auto jdk = java_at(home.root() / "C:\\Program Files" / "BellSoft" / "jdk-21");
    auto found = find_jdk();
    std::filesystem::current_path(saved);
    EXPECT_EQ(found, std::filesystem::path("C:\\Program Files") / "BellSoft" / "jdk-21");
}

// Parses the first run of digits as a 32-bit unsigned number. No digits give 0, leading zeros are
// skipped ("00021" gives 21), and 4294967296, one past the largest value, gives 0 instead of
// wrapping to 0 or being cut.
TEST(AndroidJdkMajor, ReadsTheFirstRunOfDigits) {
    struct Case {
        const char* name;
        std::uint32_t major;
    } cases[] = {
        {"jdk-17.0.2", 17},          {"zulu21.30-ca-jdk21", 21}, {"jdk1.8.0_292", 1}, {"temurin", 0}, {"", 0},
        {"4294967295", 4294967295u}, {"4294967296", 0},          {"java-00021", 21},
    };
    for (const auto& c : cases) EXPECT_EQ(jdk_major(c.name), c.major) << c.name;
}

// A setting that is not blank is used verbatim, trailing space included. Otherwise ANDROID_HOME is
// tried, then ANDROID_SDK_ROOT, each skipped when empty, blank or not valid UTF-8 ("/bad\xff").
// When none is usable, the answer is the French "SDK introuvable" error.
TEST_F(AndroidRunner, SdkFolderFromTheSettingThenTheEnvironment) {
    auto settings_file = home.data_dir() / "settings.json";
    const std::string missing = "SDK Android introuvable : configure son chemin dans Paramètres";
    struct Case {
        std::optional<std::string> setting, android_home, sdk_root;
        Result<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, fail(missing)},
        {"/opt/sdk ", "/home/sdk", std::nullopt, "/opt/sdk "},  // stored as typed
        {" \t ", "/home/sdk", "/root/sdk", "/home/sdk"},
        {std::nullopt, "", "/root/sdk", "/root/sdk"},
        {std::nullopt, "  ", " ", fail(missing)},
        {std::nullopt, "/bad\xff", "/root/sdk", "/root/sdk"},
    };
    for (const auto& c : cases) {
        // An absent setting writes "{}", so every case starts from a settings file that can be
        // read.
        home.write(settings_file, c.setting ? Json{{"android_sdk_path", *c.setting}}.dump() : "{}");
        env.set("ANDROID_HOME", c.android_home);
        env.set("ANDROID_SDK_ROOT", c.sdk_root);
        EXPECT_EQ(configured_sdk_path(), c.expected) << c.setting.value_or("(none)");
    }
    // Settings that cannot be read: their own error.
    std::filesystem::remove(settings_file);
    // A folder at the settings file's place makes load_settings fail. configured_sdk_path must
    // pass that same error on, instead of falling back to the environment.
    std::filesystem::create_directories(settings_file);
    auto unreadable = settings::load_settings();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(configured_sdk_path(), fail(unreadable.error()));
}

// The value is trimmed of surrounding whitespace, Unicode no-break and ideographic spaces
// included. Accepted values here hold only ASCII letters, digits, spaces and "_-.;", at most 128
// characters, and do not start with "-", so they cannot read as an option. The first argument only
// names the field in the error.
TEST(AndroidSafeArg, AcceptsOnlyPlainWords) {
    const std::string rejected = "Nom invalide : caractères non autorisés";
    struct Case {
        std::string value;
        Result<std::string> expected;
    } cases[] = {
        {"  Pixel_6 API-34  ", "Pixel_6 API-34"},
        {"system-images;android-34;google_apis;x86_64", "system-images;android-34;google_apis;x86_64"},
        {std::string(128, 'a'), std::string(128, 'a')},
        {"\u00a0v1.2\u3000", "v1.2"},
        {std::string(129, 'a'), fail(rejected)},
        {"", fail(rejected)},
        {" \t ", fail(rejected)},
        {"-n", fail(rejected)},
        {"  --help", fail(rejected)},
        {"a/b", fail(rejected)},
        {"a:b", fail(rejected)},
        {"Pixél", fail(rejected)},
        {"a\tb", fail(rejected)},
        {"a\nb", fail(rejected)},
        {"a$(reboot)", fail(rejected)},
        {"a`id`", fail(rejected)},
        {"a|b&c>d", fail(rejected)},
        {"'quoted'", fail(rejected)},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_arg("Nom", c.value), c.expected) << c.value;
    EXPECT_EQ(safe_arg("Paquet", "a*"), fail("Paquet invalide : caractères non autorisés"));
}

// The real adb of the distribution, on a server port of this test's own, so that it neither meets
// another adb server nor leaves one behind.
TEST_F(AndroidRunner, RealAdbDevicesThroughTheRunner) {
    std::filesystem::path adb = "/usr/bin/adb";
    if (!std::filesystem::exists(adb)) GTEST_SKIP() << "adb is not installed";
    // The port is derived from the pid and lies between 20000 and 39999. For example, pid 54321
    // gives 20000 + 14321 = 34321, so concurrent runs use different servers unless their pids
    // match modulo 20000.
    env.set("ANDROID_ADB_SERVER_PORT", std::to_string(20000 + ::getpid() % 20000));
    // The server writes its log into TMPDIR: into this test's own folder, removed with it.
    std::filesystem::create_directories(sdk.root() / "tmp");
    env.set("TMPDIR", (sdk.root() / "tmp").string());
    // The destructor runs kill-server on every way out of the test body, including a failed
    // ASSERT, and its result is ignored. It runs before the fixture's members are destroyed, so
    // ANDROID_ADB_SERVER_PORT still names this test's port.
    struct StopServer {
        std::filesystem::path adb;
        ~StopServer() { (void)run_tool(adb, {"kill-server"}); }
    } stop{adb};

    auto out = run_tool(adb, {"devices"});
    ASSERT_TRUE(out) << out.error();
    EXPECT_NE(out->find("List of devices attached"), std::string::npos) << *out;
    // With no device attached, the parser answers an empty list.
    EXPECT_EQ(parse_adb_devices(*out), std::vector<std::string>{});

    // The same through the command's own steps, with the real adb in a fake SDK folder.
    std::filesystem::create_directories(sdk.root() / "platform-tools");
    // Links the system adb at the place adb_path gives inside the fake SDK, where
    // running_avd_names looks for it.
    std::filesystem::create_symlink(adb, adb_path(sdk.root()));
    auto running = running_avd_names(sdk.root());
    ASSERT_TRUE(running) << running.error();
    EXPECT_TRUE(running->empty());
}

}  // namespace
