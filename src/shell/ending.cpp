#include "shell/ending.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "applog.h"
#include "shell/instance_name.h"
#include "tasks.h"

namespace shell::ending {

namespace {

// The page saves its focused field and answers once the calls that this sent are answered. A
// page that does not answer in time (hung, or without its web process) does not hold the end.
constexpr guint PAGE_SAVE_WAIT_MS = 2000;
constexpr const char* BEFORE_CLOSE_SCRIPT =
    "const ask = window.__KESTROVA_BEFORE_CLOSE__; if (typeof ask === 'function') await ask(); return true;";

// Commands still running once the window has gone are looked at this often: the process ends
// once each has finished or waits where the end may cut it (see CuttableWait).
constexpr guint TASKS_LOOK_MS = 50;

// A command still working this long into the end is named in the log, once: the user learns what
// the end waits for. Quicker ones are not worth a line.
constexpr auto NAME_WORK_AFTER = std::chrono::seconds(1);

constexpr int EXIT_LOST = 1;

// How many turns of the main loop may go to the launches heard before the name was given back.
constexpr int LAUNCH_TURNS = 50;

enum class Stage { none, page_saving, tasks_finishing };

struct End {
    Stage stage = Stage::none;
    Asker asker = Asker::user;
    WindowApp* app = nullptr;
    unsigned attempt = 0;  // tells the page's answer to an end given up from one to the current end
    guint timer = 0;       // the wait for the page, then the look at the commands still running
    int exit_code = 0;
};

// What the end waits for, named once each in the log.
class WaitNames {
public:
    void start() {
        since_ = std::chrono::steady_clock::now();
        named_.clear();
    }
    void name_working(TaskRuntime& tasks) {
        if (std::chrono::steady_clock::now() - since_ < NAME_WORK_AFTER) return;
        for (auto& job : tasks.working_jobs())
            if (named_.insert(job).second)
                applog::log("INFO", fmt::format("Fin du programme : attente de la fin de « {} »",
                                                job.empty() ? "tâche de fond" : job));
    }

private:
    std::chrono::steady_clock::time_point since_;
    std::set<std::string> named_;
};

WaitNames wait_names;  // main thread only

End end;  // main thread only

void stop_timer() {
    if (end.timer) g_source_remove(end.timer);
    end.timer = 0;
}

// A launch that found the name taken asked this program for its window, and may be heard only
// now: the name is given back, then what the main loop holds is run, those launches among them.
// One of them gives the end up, and the name is taken again.
bool launched_meanwhile() {
    instance_name::release(*end.app);
    for (int turn = 0; turn < LAUNCH_TURNS && end.stage != Stage::none && g_main_context_pending(nullptr); ++turn)
        g_main_context_iteration(nullptr, FALSE);
    if (end.stage != Stage::none) return false;
    instance_name::take_back(*end.app);
    return true;
}

void log_cut(const std::vector<TaskRuntime::Cut>& cut) {
    for (const auto& job : cut) {
        applog::log("WARN", fmt::format("Fin du programme : « {} » interrompue en attente de {}",
                                        job.job.empty() ? "tâche de fond" : job.job, job.waiting_for));
        if (!job.left_running.empty())
            applog::log("INFO", fmt::format("Fin du programme : « {} » n'est pas arrêté et termine seul son travail",
                                            job.left_running));
    }
}

void quit(const std::vector<TaskRuntime::Cut>& cut) {
    if (end.asker == Asker::user && launched_meanwhile()) return;
    log_cut(cut);
    g_application_quit(G_APPLICATION(end.app->gtk_app));
}

gboolean look_at_tasks(gpointer) {
    auto cut = end.app->tasks().end_reached();
    if (!cut) {
        wait_names.name_working(end.app->tasks());
        return G_SOURCE_CONTINUE;
    }
    end.timer = 0;
    quit(*cut);
    return G_SOURCE_REMOVE;
}

void finish_tasks() {
    end.stage = Stage::tasks_finishing;
    if (end.app->window) gtk_widget_hide(GTK_WIDGET(end.app->window));
    end.app->tasks().begin_end();
    wait_names.start();
    end.timer = g_timeout_add(TASKS_LOOK_MS, look_at_tasks, nullptr);
}

void on_page_saved(GObject* view, GAsyncResult* result, gpointer attempt) {
    // The page's answer or its failure says the same: nothing more to wait for.
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
    if (GPOINTER_TO_UINT(attempt) != end.attempt || end.stage != Stage::page_saving) return;
    stop_timer();
    finish_tasks();
}

gboolean on_page_save_timeout(gpointer) {
    end.timer = 0;
    finish_tasks();
    return G_SOURCE_REMOVE;
}

// The end where the main loop no longer runs. The name goes first: a launch meanwhile opens a
// window of its own at once, rather than wait for this program to answer, which it never will.
// Waits for the main thread are cut (the commands mark them so), and what writes finishes.
void end_without_loop(WindowApp* app, std::string why) {
    applog::log("WARN", fmt::format("Fin du programme : {}", why));
    instance_name::release(*app);
    auto& tasks = app->tasks();
    tasks.begin_end();
    WaitNames names;
    names.start();
    std::optional<std::vector<TaskRuntime::Cut>> cut;
    while (!(cut = tasks.end_reached())) {
        names.name_working(tasks);
        std::this_thread::sleep_for(std::chrono::milliseconds(TASKS_LOOK_MS));
    }
    log_cut(*cut);
    leave_process(EXIT_LOST);
}

}  // namespace

void begin(WindowApp& app, Asker asker) {
    if (end.stage != Stage::none) {
        if (asker == Asker::system && end.asker == Asker::user) {
            end.asker = Asker::system;
            instance_name::release(app);
        }
        return;
    }
    end.app = &app;
    end.asker = asker;
    ++end.attempt;
    if (asker == Asker::system) instance_name::release(app);
    if (!app.web_view) return finish_tasks();
    end.stage = Stage::page_saving;
    end.timer = g_timeout_add(PAGE_SAVE_WAIT_MS, on_page_save_timeout, nullptr);
    webkit_web_view_call_async_javascript_function(app.web_view, BEFORE_CLOSE_SCRIPT, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_page_saved, GUINT_TO_POINTER(end.attempt));
}

bool give_up() {
    if (end.stage == Stage::none) return true;
    if (end.asker == Asker::system) return false;
    stop_timer();
    end.stage = Stage::none;
    end.app->tasks().give_up_end();
    return true;
}

void lost(WindowApp& app, const std::string& why) {
    applog::log("WARN", fmt::format("Fin du programme : {}", why));
    end.exit_code = EXIT_LOST;
    // The loop must outlive the window: GTK ends it with the application's last window.
    g_application_hold(G_APPLICATION(app.gtk_app));
    begin(app, Asker::system);
}

void end_in_place(WindowApp& app, const std::string& why) {
    static std::atomic_flag taken = ATOMIC_FLAG_INIT;
    // The caller is inside an X error report, whose return ends the process, and may be the main
    // thread, whose jobs the commands still running may wait for: the end runs on a thread of
    // its own, where nothing it waits for waits for it.
    if (!taken.test_and_set()) std::thread(end_without_loop, &app, why).detach();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int exit_code() { return end.exit_code; }

void leave_process(int code) {
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace shell::ending
