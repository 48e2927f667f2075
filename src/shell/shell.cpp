#include "shell/shell.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "applog.h"
#include "commands/game_list.h"
#include "commands/run_follower.h"
#include "program_start.h"
#include "shell/automation.h"
#include "shell/config.h"
#include "shell/crash_report.h"
#include "shell/embedded.h"
#include "shell/ending.h"
#include "shell/lost_display.h"
#include "shell/main_window.h"
#include "shell/permissions.h"
#include "shell/tray.h"
#include "shell/ui_files.h"
#include "shell/window_app.h"
#include "tasks.h"
#include "watcher.h"

namespace shell {

namespace {

constexpr int EXIT_BUILD_FAILED = 101;
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// What the window is built from, prepared once before the loop starts.
struct Context {
    std::string page_policy;
    std::size_t permission_count = 0;
    bool ok = false;
};

void* build_context(void* data) {
    auto& context = *static_cast<Context*>(data);
    context.page_policy = ui_files::page_policy();
    context.permission_count = permissions::table().size();
    context.ok = embedded::files().size() == 6 && !context.page_policy.empty();
    return nullptr;
}

// The context is made on a thread of its own with a generous stack, as the window's start
// always has; the caller waits for it.
bool build_context_on_thread(Context& context) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, build_context, &context);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return false;
    }
    pthread_setname_np(thread, "generated-ctx");
    pthread_join(thread, nullptr);
    if (!context.ok) std::fputs("Kestrova : la création du contexte de l'application a échoué\n", stderr);
    return context.ok;
}

std::filesystem::path own_program_path() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(path, length));
}

// Without a session bus there is no single-instance guard, but the program still starts. A
// program driven by a test never hands over to another one.
GApplicationFlags instance_flags() {
    if (automation::requested() && !automation::single_instance()) return G_APPLICATION_NON_UNIQUE;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return G_APPLICATION_NON_UNIQUE;
    }
    g_object_unref(bus);
    return G_APPLICATION_DEFAULT_FLAGS;
}

struct Runtime {
    WindowApp app;
    bool set_up = false;
    int exit_code = 0;
};

// The setup step: the window with its icon, the tray, then the folder watcher and the following of
// the games other processes of the program start.
void on_activate(GApplication*, gpointer data) {
    auto& runtime = *static_cast<Runtime*>(data);
    if (runtime.set_up) {
        // A second launch asks the running program to come forward.
        main_window::show(runtime.app);
        return;
    }
    runtime.set_up = true;
    if (auto created = main_window::create(runtime.app); !created) {
        std::fprintf(stderr, "Kestrova : %s\n", created.error().c_str());
        runtime.exit_code = EXIT_BUILD_FAILED;
        g_application_quit(G_APPLICATION(runtime.app.gtk_app));
        return;
    }
    auto tray = tray::build({[&runtime] { main_window::show(runtime.app); },
                             [&runtime] { ending::begin(runtime.app, ending::Asker::user); },
                             [](bool shown) { main_window::set_tray_ok(shown); }});
    main_window::set_tray_ok(tray.has_value());
    lost_display::watch(runtime.app);
    if (!tray) applog::log("WARN", fmt::format("Icône de barre système indisponible : {}", tray.error()));
    // The settings and the secret store's credentials are read off the main thread: a secret
    // service that is slow or never answers must not keep the window from showing. Commands
    // that need them wait for them on their own threads.
    auto& app = runtime.app;
    app.tasks().spawn([&app] { commands::start_watcher_at_startup(app); });
    app.tasks().spawn([&app] { commands::follow_all_runs(app); });
    // The library list is read while the page loads, so that its first call finds it ready.
    app.tasks().spawn([] { (void)commands::game_list_text(); });
}

// The signals that ask the program to end: a logout or a shutdown (SIGTERM), the terminal it was
// started from closed (SIGHUP), Ctrl+C there (SIGINT). Each takes the same end: their default
// action would end the process at once, in the middle of a restore or an installation.
struct EndSignal {
    int number;
    const char* name;
    Runtime* runtime = nullptr;
};
EndSignal end_signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

// The program ends as through "Quitter", within the same bounds, so that what is typed in a
// field is saved; a program not set up yet just stops.
gboolean on_terminate(gpointer data) {
    const auto& signal = *static_cast<EndSignal*>(data);
    auto& runtime = *signal.runtime;
    applog::log("INFO", fmt::format("Fin du programme demandée par le signal {}", signal.name));
    if (runtime.set_up)
        ending::begin(runtime.app, ending::Asker::system);
    else
        g_application_quit(G_APPLICATION(runtime.app.gtk_app));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run() {
    program_start::prepare();
    if (automation::requested()) crash_report::install();
    // GTK would abort without a display; say so in French and stop instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs(
            "Kestrova : aucun affichage graphique disponible (la variable DISPLAY ou WAYLAND_DISPLAY "
            "est-elle définie ?). Impossible d'ouvrir la fenêtre.\n",
            stderr);
        return EXIT_BUILD_FAILED;
    }

    Context context;
    if (!build_context_on_thread(context)) return EXIT_BUILD_FAILED;

    auto runtime = std::make_unique<Runtime>();
    runtime->app.program_path = own_program_path();
    if (auto pointed = automation::apply_endpoints(runtime->app.endpoints()); !pointed) {
        std::fprintf(stderr, "Kestrova : %s\n", pointed.error().c_str());
        return EXIT_BUILD_FAILED;
    }
    GtkApplication* gtk_app = gtk_application_new(std::string(config::IDENTIFIER).c_str(), instance_flags());
    if (!gtk_app) {
        std::fputs("Kestrova : le lancement de la fenêtre a échoué : application GTK impossible à créer\n", stderr);
        return EXIT_BUILD_FAILED;
    }
    runtime->app.gtk_app = gtk_app;
    g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), runtime.get());
    for (auto& signal : end_signals) {
        signal.runtime = runtime.get();
        g_unix_signal_add(signal.number, on_terminate, &signal);
    }
    int status = g_application_run(G_APPLICATION(gtk_app), 0, nullptr);
    // Running emulators are left alone; the process just ends, and nothing it holds is torn down:
    // worker threads may still hold the handle.
    ending::leave_process(runtime->exit_code ? runtime->exit_code : status ? status : ending::exit_code());
}

}  // namespace shell
