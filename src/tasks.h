// TaskRuntime: the elastic pool that runs asynchronous commands and blocking jobs. Threads are
// made on demand and idle ones reused, so a long download or an open dialog never starves
// other calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class TaskRuntime {
public:
    TaskRuntime() = default;
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs the job on a worker thread; returns at once. Any thread may call it. A job that throws
    // is ended there; callers that answer a command catch inside the job.
    void spawn(std::function<void()> job);

    // Runs the job on another worker and waits for it; used by commands whose work belongs to the
    // blocking pool. Exceptions of the job are re-thrown to the caller.
    template <class F>
    auto run_blocking(F&& job) -> decltype(job());

    // Blocks until every job spawned so far has finished (tests and kestrova-cmd).
    void wait_idle();

    // Whether no job is running or waiting to run, at the moment of the call. Any thread.
    bool idle();

private:
    void worker_loop();

    static constexpr std::size_t kMaxThreads = 256;
    static constexpr int kIdleSeconds = 30;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    std::size_t threads_ = 0;                  // guarded by mutex_
    std::size_t idle_threads_ = 0;             // guarded by mutex_
    std::size_t busy_ = 0;                     // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
};

#include <future>

template <class F>
auto TaskRuntime::run_blocking(F&& job) -> decltype(job()) {
    using R = decltype(job());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    std::future<R> result = task->get_future();
    spawn([task] { (*task)(); });
    return result.get();
}
