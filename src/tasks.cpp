#include "tasks.h"

#include <chrono>
#include <thread>

TaskRuntime::~TaskRuntime() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    // Workers are detached; wait until they have left so none touches this object afterwards.
    idle_.wait(lock, [this] { return threads_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    ++busy_;
    // Each idle worker takes one queued job; make a new worker only when they are all spoken for.
    if (queue_.size() <= idle_threads_) {
        work_ready_.notify_one();
        return;
    }
    // Beyond the bound, the job waits in the queue for the next free worker.
    if (threads_ >= kMaxThreads) return;
    ++threads_;
    ++idle_threads_;  // counted idle until it takes its first job
    std::thread(&TaskRuntime::worker_loop, this).detach();
}

void TaskRuntime::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        bool woke = work_ready_.wait_for(lock, std::chrono::seconds(kIdleSeconds),
                                         [this] { return !queue_.empty() || stopping_; });
        if (!woke || (stopping_ && queue_.empty())) break;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        --idle_threads_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job that escapes with an exception must not take the worker down.
        }
        job = nullptr;
        lock.lock();
        ++idle_threads_;
        --busy_;
        if (busy_ == 0) idle_.notify_all();
    }
    --idle_threads_;
    --threads_;
    idle_.notify_all();
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
}

bool TaskRuntime::idle() {
    std::lock_guard lock(mutex_);
    return busy_ == 0;
}
