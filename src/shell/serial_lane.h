// Jobs run one after another, in the order they were posted, on the task runtime's workers:
// work that must keep its order without holding the thread that posts it. When the program's end
// cuts a job (it waits on the secret store, say), the jobs behind it run all the same: what the
// user asked after it (a favourite, a settings save) is not lost with it.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "tasks.h"

namespace shell {

class SerialLane {
public:
    explicit SerialLane(TaskRuntime& runtime) : runtime_(runtime) {}

    // Any thread. The job runs after every job posted before it has finished.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
            if (draining_) return;
            draining_ = true;
        }
        runtime_.spawn([this] { drain(); });
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    draining_ = false;
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            bool handed_over = false;  // guarded by mutex_
            {
                TaskRuntime::QueuedBehind behind([this, &handed_over]() -> std::function<void()> {
                    std::lock_guard lock(mutex_);
                    handed_over = true;
                    if (queue_.empty()) {
                        draining_ = false;
                        return nullptr;
                    }
                    return [this] { drain(); };
                });
                try {
                    job();
                } catch (...) {
                    // A job answers its own failures; one that throws must not stop the lane.
                    // What it held is dropped here, on the worker: a call's reply gives WebKit's
                    // references back on the main thread all the same (see page_reply.h).
                }
            }
            // Reached after a cut only when the end was given up: the lane is another worker's now,
            // and this job may have finished after some posted behind it.
            std::lock_guard lock(mutex_);
            if (handed_over) return;
        }
    }

    TaskRuntime& runtime_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    bool draining_ = false;                    // guarded by mutex_
};

}  // namespace shell
