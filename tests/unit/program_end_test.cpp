// The program's end as the task runtime sees it: commands that work hold it, commands waiting in
// a cuttable wait are cut and named, and a cut command never goes on past its wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "commands/dispatcher.h"
#include "tasks.h"
#include "temp_home.h"
#include "test_app.h"

namespace {

using namespace std::chrono_literals;

// The end once reached, or nothing when it is not reached within a generous while.
std::optional<std::vector<TaskRuntime::Cut>> end_reached_within(TaskRuntime& tasks, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto cut = tasks.end_reached()) return cut;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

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

}  // namespace
