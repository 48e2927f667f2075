// The program's end as the task runtime sees it: commands that work hold it, commands waiting in
// a cuttable wait are cut and named, and a cut command never goes on past its wait.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "android/tool_runner.h"
#include "commands/dispatcher.h"
#include "fake_sdk.h"
#include "shell/serial_lane.h"
#include "tasks.h"
#include "temp_home.h"
#include "test_app.h"

namespace {

using namespace std::chrono_literals;

TEST(ProgramEnd, WaitsForWorkAndCutsOnlyWaitsOnTheNetworkOrADialog) {
    TempHome home;
    TestApp app;
    std::promise<void> work_may_end;
    std::promise<void> answers_arrive;
    auto work_released = work_may_end.get_future().share();
    auto answered = answers_arrive.get_future().share();
    std::atomic<int> started = 0;
    std::atomic<bool> work_done = false;
    std::atomic<int> went_on_after_answer = 0;

    auto waiting = [&](const char* what) {
        return [&, what](App&, const commands::Args&) -> Result<Json> {
            {
                CuttableWait wait(what);
                ++started;
                answered.wait();
            }
            ++went_on_after_answer;
            return Json(nullptr);
        };
    };
    commands::Command writing{"restore_backup", commands::Kind::Blocking,
                              [&](App&, const commands::Args&) -> Result<Json> {
                                  ++started;
                                  work_released.wait();
                                  work_done = true;
                                  return Json(nullptr);
                              }};
    commands::Command looking_up{"enrich_missing_metadata", commands::Kind::Async,
                                 waiting("la réponse de 127.0.0.1:9")};
    commands::Command downloading{"install_engine", commands::Kind::Blocking, waiting("la réponse de github")};
    commands::Command picking{"pick_path", commands::Kind::Sync, waiting("la réponse du sélecteur de fichiers")};
    for (auto* command : {&writing, &looking_up, &downloading})
        commands::run_command(app, *command, Json::object(), [](Result<commands::Answer>) {});
    // A sync command runs on the thread that delivers it: the window's lanes are jobs too.
    app.tasks().spawn([&] { commands::run_command(app, picking, Json::object(), [](Result<commands::Answer>) {}); });
    while (started < 4) std::this_thread::sleep_for(1ms);

    app.tasks().begin_end();
    EXPECT_FALSE(app.tasks().end_reached()) << "a restore is still writing";
    // Answers that arrive once the end has begun are never acted on.
    answers_arrive.set_value();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(went_on_after_answer, 0);
    EXPECT_FALSE(app.tasks().end_reached()) << "a restore is still writing";

    work_may_end.set_value();
    auto cut = end_reached_within(app.tasks(), 30s);
    ASSERT_TRUE(cut) << "the end is reached once the restore has ended";
    EXPECT_TRUE(work_done);
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& job : *cut) named.emplace_back(job.job, job.waiting_for);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                         {"enrich_missing_metadata", "la réponse de 127.0.0.1:9"},
                         {"install_engine", "la réponse de github"},
                         {"pick_path", "la réponse du sélecteur de fichiers"},
                     }));

    // Once the end is reached nothing starts; an end given up lets everything carry on.
    std::atomic<bool> late_job_ran = false;
    app.tasks().spawn([&] { late_job_ran = true; });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(late_job_ran);
    app.tasks().give_up_end();
    app.tasks().wait_idle();
    EXPECT_TRUE(late_job_ran);
    EXPECT_EQ(went_on_after_answer, 3);
}

// Commands of one lane run one after another. A command that waits on a secret store that never
// answers is cut; those queued behind it, which would wait for ever, run at the end all the same,
// whether the end began before the wait or during it, and one of them that waits in turn is cut
// and named like the first.
TEST(ProgramEnd, CommandsQueuedBehindACutWaitStillRun) {
    TempHome home;
    TestApp app;
    std::promise<void> store_answers;
    auto answered = store_answers.get_future().share();
    std::promise<void> may_wait;
    auto waits = may_wait.get_future().share();
    std::atomic<int> waiting = 0;
    std::mutex stored_mutex;
    std::vector<std::string> stored;

    auto command = [](const char* name, commands::Handler handler) {
        return commands::Command{name, commands::Kind::Sync, std::move(handler)};
    };
    auto looking_up = [&](std::shared_future<void> first) {
        return [&, first](App&, const commands::Args&) -> Result<Json> {
            first.wait();
            CuttableWait lookup("la réponse du trousseau de secrets");
            ++waiting;
            answered.wait();
            return Json(nullptr);
        };
    };
    auto storing = [&](App&, const commands::Args& args) -> Result<Json> {
        std::lock_guard lock(stored_mutex);
        stored.push_back(args.command());
        return Json(nullptr);
    };
    std::promise<void> ready_promise;
    ready_promise.set_value();
    auto at_once = ready_promise.get_future().share();
    // The first lane's lookup waits when the end begins; the second's starts waiting only after.
    auto engines_status = command("engines_status", looking_up(at_once));
    auto get_settings = command("get_settings", looking_up(waits));
    auto secrets_again = command("secrets_status", looking_up(at_once));
    auto set_favorite = command("set_favorite", storing);
    auto set_rating = command("set_rating", storing);
    auto save_settings = command("save_settings", storing);

    shell::SerialLane library(app.tasks());
    shell::SerialLane settings(app.tasks());
    auto post = [&app](shell::SerialLane& lane, const commands::Command& row) {
        lane.post([&app, &row] { commands::run_command(app, row, Json::object(), [](Result<commands::Answer>) {}); });
    };
    post(library, engines_status);
    post(library, set_favorite);
    post(library, secrets_again);
    post(library, set_rating);
    post(settings, get_settings);
    post(settings, save_settings);
    while (waiting < 1) std::this_thread::sleep_for(1ms);

    app.tasks().begin_end();
    may_wait.set_value();
    auto cut = end_reached_within(app.tasks(), 30s);
    ASSERT_TRUE(cut);
    {
        std::lock_guard lock(stored_mutex);
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, (std::vector<std::string>{"save_settings", "set_favorite", "set_rating"}));
    }
    std::vector<std::string> named;
    for (const auto& job : *cut) named.push_back(job.job + " : " + job.waiting_for);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{
                         "engines_status : la réponse du trousseau de secrets",
                         "get_settings : la réponse du trousseau de secrets",
                         "secrets_status : la réponse du trousseau de secrets",
                     }));

    // An end given up lets the cut commands go on, and each lane keeps running what comes next.
    app.tasks().give_up_end();
    store_answers.set_value();
    post(library, set_favorite);
    post(settings, save_settings);
    app.tasks().wait_idle();
    std::lock_guard lock(stored_mutex);
    EXPECT_EQ(stored.size(), 5u);
}

// An SDK tool that writes (an installation) is not cut in half, nor waited for: the end goes on
// without it and names it, and the tool lives on unharmed by the program's going — outside the
// program's process group (a Ctrl+C in the terminal, or the terminal closing, reaches only that)
// and without a pipe that would break under its next line. Should the end be given up, the run
// answers with all the tool printed.
TEST(ProgramEnd, LeavesAWritingSdkToolToFinishOnItsOwn) {
    TempHome home;
    TestApp app;
    FakeSdk sdk(home.root() / "sdk");
    auto pid_file = home.root() / "tool.pid", finish = home.root() / "finish";
    auto tool = sdk.sdkmanager();
    home.write(tool, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nuntil [ -e '" + finish.string() +
                         "' ]; do echo '[==    ] 30%'; sleep 0.05; done\necho fini\n");
    std::promise<Result<std::string>> answered;
    // Whatever fails below, the tool is let end and the end given up, so that the run returns.
    struct LetEnd {
        TestApp& app;
        TempHome& home;
        std::filesystem::path finish;
        ~LetEnd() {
            home.write(finish, "");
            app.tasks().give_up_end();
            app.tasks().wait_idle();
        }
    } let_end{app, home, finish};
    app.tasks().spawn([&] { answered.set_value(android::run_tool(tool, {"--install", "platforms;android-34"})); });
    while (!std::filesystem::exists(pid_file) || read_file(pid_file).empty()) std::this_thread::sleep_for(10ms);
    pid_t pid = std::stoi(read_file(pid_file));

    app.tasks().begin_end();
    auto cut = end_reached_within(app.tasks(), 5s);
    ASSERT_TRUE(cut) << "the end does not wait for the tool";
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_EQ((*cut)[0].waiting_for, "la fin de « sdkmanager »");
    EXPECT_EQ((*cut)[0].left_running, "sdkmanager");
    EXPECT_EQ(::getpgid(pid), pid) << "the tool leads a process group of its own";
    for (int output : {1, 2}) {
        std::error_code ec;
        auto target =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(output), ec);
        EXPECT_FALSE(target.string().starts_with("pipe:")) << "output " << output << " is " << target;
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "the tool still runs";

    app.tasks().give_up_end();
    home.write(finish, "");
    auto answer = answered.get_future().get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->starts_with("[==    ] 30%\n")) << *answer;
    EXPECT_TRUE(answer->ends_with("fini\n")) << *answer;
}

}  // namespace
