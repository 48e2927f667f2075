// The task runtime's own bookkeeping: a job that waits in run_blocking for a job of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "tasks.h"

namespace {

// Each blocking command is a job that waits in run_blocking for another, which writes to the
// waiting job's record once its own work is done. The waiting job goes on only after that write:
// it returns at once here, and its record is gone as soon as it does. Under AddressSanitizer (the
// `clang` test) a write after that is a stack-use-after-scope.
TEST(TaskRuntime, AJobWaitingOnAnotherGoesOnOnlyOnceThatOneHasLetItGo) {
    TaskRuntime tasks;
    std::atomic<int> results = 0;
    // In rounds of 32 callers, well below the pool's bound: each caller holds a thread while its
    // job needs another.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 32; ++i)
            tasks.spawn([&tasks, &results, i] {
                TaskRuntime::Naming naming("job " + std::to_string(i));
                results += tasks.run_blocking([] { return 1; });
            });
        tasks.wait_idle();
    }
    EXPECT_EQ(results, 20 * 32);
    EXPECT_TRUE(tasks.working_jobs().empty());
}

// The same when the job it waited on throws: the exception reaches the caller, once let go.
TEST(TaskRuntime, AJobWaitingOnOneThatThrowsGetsTheExceptionOnceLetGo) {
    TaskRuntime tasks;
    std::atomic<int> thrown = 0;
    for (int i = 0; i < 32; ++i)
        tasks.spawn([&tasks, &thrown] {
            try {
                tasks.run_blocking([]() -> int { throw std::runtime_error("disque plein"); });
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) == "disque plein") ++thrown;
            }
        });
    tasks.wait_idle();
    EXPECT_EQ(thrown, 32);
}

// run_blocking from a thread that runs no job waits only for the result.
TEST(TaskRuntime, RunBlockingFromOutsideAJobReturnsTheResult) {
    TaskRuntime tasks;
    EXPECT_EQ(tasks.run_blocking([] { return 42; }), 42);
    tasks.wait_idle();
}

}  // namespace
