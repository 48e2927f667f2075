// Jobs run one after another, in the order they were posted, on the task runtime's workers:
// work that must keep its order without holding the thread that posts it.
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
            try {
                job();
            } catch (...) {
                // A job answers its own failures; one that throws must not stop the lane. What it
                // held is dropped here, on the worker: a call's reply gives WebKit's references
                // back on the main thread all the same (see page_reply.h).
            }
        }
    }

    TaskRuntime& runtime_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    bool draining_ = false;                    // guarded by mutex_
};

}  // namespace shell
