// The Android virtual device commands: argument reading and where each one runs. The work is in
// android/devices.
#include "android/devices.h"
#include "android/tool_runner.h"
#include "commands/dispatcher.h"
#include "tasks.h"

namespace commands {

namespace {

// The four listing handlers take no arguments and pass the android module's result straight to
// answer.
Result<Json> list_avds(App&, const Args&) { return answer(android::list_avds()); }

Result<Json> list_device_definitions(App&, const Args&) { return answer(android::list_device_definitions()); }

Result<Json> list_system_images(App&, const Args&) { return answer(android::list_system_images()); }

Result<Json> running_avds(App&, const Args&) { return answer(android::running_avds()); }

// Arguments are read in the order name, package, deviceId; TRY returns at the first missing or
// ill-typed one, so the android call runs only once all three have been read.
Result<Json> create_avd(App&, const Args& args) {
    auto name = TRY(args.text("name"));
    auto package = TRY(args.text("package"));
    auto device_id = TRY(args.text("deviceId"));
    return answer_nothing(android::create_avd(name, package, device_id));
}

Result<Json> delete_avd(App&, const Args& args) {
    auto name = TRY(args.text("name"));
    return answer_nothing(android::delete_avd(name));
}

// The checks are quick and run on the task; only the download and installation, which may take
// minutes, go to the blocking pool.
Result<Json> install_system_image(App& app, const Args& args) {
    auto package = TRY(args.text("package"));
    // system_image_install checks the package and gives back the program and arguments to run; a
    // refusal returns here, before any blocking work starts.
    auto run = TRY(android::system_image_install(package));
    // The lambda captures run by reference; installed is used on the next line, so run_blocking
    // has returned with the tool's outcome while run is still alive.
    auto installed = app.tasks().run_blocking([&] { return android::run_tool(run.program, run.args); });
    if (!installed) return fail(installed.error());
    // Success answers JSON null, the same as the handlers that go through answer_nothing.
    return Json(nullptr);
}

Result<Json> launch_avd(App&, const Args& args) {
    auto name = TRY(args.text("name"));
    return answer_nothing(android::launch_avd(name));
}

Result<Json> stop_avd(App&, const Args& args) {
    auto name = TRY(args.text("name"));
    return answer_nothing(android::stop_avd(name));
}

Result<Json> install_apk(App&, const Args& args) {
    auto name = TRY(args.text("name"));
    auto path = TRY(args.text("path"));
    return answer_nothing(android::install_apk(name, path));
}

}  // namespace

// Kind sets where each command runs: install_system_image is Async so that only its tool run goes
// to the blocking pool, launch_avd is Sync, and the rest run whole on the blocking pool.
std::vector<Command> android_commands() {
    return {
        {"list_avds", Kind::Blocking, list_avds},
        {"list_device_definitions", Kind::Blocking, list_device_definitions},
        {"list_system_images", Kind::Blocking, list_system_images},
        {"running_avds", Kind::Blocking, running_avds},
        {"create_avd", Kind::Blocking, create_avd},
        {"delete_avd", Kind::Blocking, delete_avd},
        {"install_system_image", Kind::Async, install_system_image},
        {"launch_avd", Kind::Sync, launch_avd},
        {"stop_avd", Kind::Blocking, stop_avd},
        {"install_apk", Kind::Blocking, install_apk},
    };
}

}  // namespace commands
