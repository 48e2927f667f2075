/*
 * Carries out each Android command by running an SDK tool: the SDK folder comes from
 * configured_sdk_path, user words pass safe_arg, run_tool runs the tool, and a parser reads its
 * output. Commands aimed at a running emulator first map AVD names to adb serials through
 * running_avd_names, which asks adb on every call, so nothing is cached between calls. Listings
 * pass Effect::reads_only, while create, delete, stop and install take run_tool's default effect.
 * system_image_install only prepares a run, and launch_avd spawns the emulator detached.
 */
#include "android/devices.h"

#include <fmt/format.h>

#include "android/sdk.h"
#include "android/tool_runner.h"
#include "applog.h"
#include "settings.h"
#include "util/process.h"
#include "util/text.h"

namespace android {

namespace {

// Returns the first match in adb's order, so with two emulators on one AVD only the first is
// chosen.
std::optional<RunningAvd> find_running(const std::vector<RunningAvd>& running, std::string_view name) {
    // The name only selects: it is compared as given, and adb only ever gets its own serial back.
    for (const auto& avd : running)
        if (avd.name == name) return avd;
    return std::nullopt;
}

}  // namespace

Result<std::vector<RunningAvd>> running_avd_names(const std::filesystem::path& sdk) {
    auto adb = adb_path(sdk);
    // A failing `adb devices` fails the whole call, unlike the per-serial queries below.
    auto serials = parse_adb_devices(TRY(run_tool(adb, {"devices"}, Effect::reads_only)));
    std::vector<RunningAvd> running;
    for (auto& serial : serials) {
        // An emulator still booting, or whose console does not answer, is simply not listed.
        auto reply = run_tool(adb, {"-s", serial, "emu", "avd", "name"}, Effect::reads_only);
        if (!reply) continue;
        // parse_avd_name gives nothing for an empty reply or a bare "OK", which drops that
        // emulator as well.
        if (auto name = parse_avd_name(*reply)) running.push_back({std::move(serial), std::move(*name)});
    }
    return running;
}

Result<std::vector<AvdInfo>> list_avds() {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    return parse_avd_list(TRY(run_tool(avdmanager_path(sdk), {"list", "avd"}, Effect::reads_only)));
}

Result<std::vector<DeviceDefinition>> list_device_definitions() {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    return parse_device_list(TRY(run_tool(avdmanager_path(sdk), {"list", "device"}, Effect::reads_only)));
}

Result<std::vector<SystemImageInfo>> list_system_images() {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    return parse_system_images(TRY(run_tool(sdkmanager_path(sdk), {"--list"}, Effect::reads_only)));
}

Result<std::vector<std::string>> running_avds() {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    std::vector<std::string> names;
    // Serials are dropped, and a name appears twice if two emulators run the same AVD.
    for (auto& avd : TRY(running_avd_names(sdk))) names.push_back(std::move(avd.name));
    return names;
}

Result<void> create_avd(std::string_view name, std::string_view package, std::string_view device_id) {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    // All three checks run before avdmanager starts, and the first failure's label names the
    // error. The trimmed text is passed, not the raw input.
    auto checked_name = TRY(safe_arg("Nom", name));
    auto checked_package = TRY(safe_arg("Paquet", package));
    auto checked_device = TRY(safe_arg("Appareil", device_id));
    TRY_VOID(run_tool(avdmanager_path(sdk),
                      {"create", "avd", "-n", checked_name, "-k", checked_package, "-d", checked_device}));
    return {};
}

Result<void> delete_avd(std::string_view name) {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    auto checked_name = TRY(safe_arg("Nom", name));
    TRY_VOID(run_tool(avdmanager_path(sdk), {"delete", "avd", "-n", checked_name}));
    return {};
}

Result<ToolRun> system_image_install(std::string_view package) {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    auto program = sdkmanager_path(sdk);
    auto checked_package = TRY(safe_arg("Paquet", package));
    // The run is prepared for the caller to start, so the package is only checked here, not looked
    // up.
    return ToolRun{program, {"--install", checked_package}};
}

Result<void> stop_avd(std::string_view name) {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    // Fails when `adb devices` fails. Otherwise an unmatched name ends in the error below.
    auto target = find_running(TRY(running_avd_names(sdk)), name);
    if (!target) return fail(fmt::format("Aucune instance en cours d'exécution pour l'AVD '{}'", name));
    TRY_VOID(run_tool(adb_path(sdk), {"-s", target->serial, "emu", "kill"}));
    return {};
}

Result<void> install_apk(std::string_view name, std::string_view apk_path) {
    // The path is checked before anything else: it needs no SDK.
    if (!text::ascii_lower(apk_path).ends_with(".apk")) return fail("Seuls les fichiers .apk peuvent être installés");
    // A relative path could start with "-" and be read by adb as an option.
    if (!apk_path.starts_with('/')) return fail("Le chemin de l'APK doit être absolu");
    std::filesystem::path sdk = TRY(configured_sdk_path());
    auto target = find_running(TRY(running_avd_names(sdk)), name);
    if (!target) return fail(fmt::format("L'AVD '{}' n'est pas démarré : lance-le d'abord", name));
    // The path does not go through safe_arg: only the ".apk" ending and the leading "/" guard it.
    // "-r" replaces an app that is already installed.
    TRY_VOID(run_tool(adb_path(sdk), {"-s", target->serial, "install", "-r", std::string(apk_path)}));
    applog::log("INFO", fmt::format("APK installé sur {} : {}", name, apk_path));
    return {};
}

Result<void> launch_avd(std::string_view name) {
    std::filesystem::path sdk = TRY(configured_sdk_path());
    auto checked_name = TRY(safe_arg("Nom", name));
    // Settings are read at every launch, and a read failure fails the launch.
    auto settings = TRY(settings::load_settings());
    std::vector<std::string> argv{emulator_path(sdk).string(), "-avd", checked_name, "-gpu", "host"};
    // A cold boot ignores the device's saved snapshot.
    if (settings.android_cold_boot) argv.push_back("-no-snapshot");

    applog::log("INFO", fmt::format("Lancement de l'AVD {}", checked_name));
    process::SpawnOptions options;
    options.discard_output = true;
    // Only a failure to start is reported. The emulator's output is discarded, and a later crash
    // does not reach this function.
    auto started = process::spawn_detached(argv, options);
    if (!started) return fail(fmt::format("Échec du lancement de l'émulateur : {}", started.error()));
    return {};
}

}  // namespace android
