#include "tasks.h"

#include <chrono>
#include <thread>
#include <utility>

// What the end needs to know of one running job. Owned by the worker that runs it; listed in
// running_ while it runs. Every field is guarded by the runtime's mutex_.
struct TaskRuntime::Job {
    TaskRuntime* runtime = nullptr;
    std::string name;             // the command it runs, "" for background work
    std::string waiting_for;      // set while it is in a cuttable wait
    std::string left_running;     // the program that wait is on, left to finish on its own
    bool waiting_on_job = false;  // it waits in run_blocking for a job of its own
    // The job waiting in run_blocking for this one. It lives on another worker's stack: that
    // worker stays in run_blocking until this job has cleared its waiting_on_job, the last use
    // of the pointer (end_waiting_on_job).
    Job* caller = nullptr;
    // Gives the work queued behind this job, once; empty outside a QueuedBehind.
    std::function<std::function<void()>()> take_turn;
};

thread_local TaskRuntime::Job* TaskRuntime::running_here_ = nullptr;

TaskRuntime::~TaskRuntime() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    // Workers are detached; wait until they have left so none touches this object afterwards.
    idle_.wait(lock, [this] { return threads_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    spawn_locked(std::move(job));
}

void TaskRuntime::spawn_locked(std::function<void()> job) {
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
        // Once the end is reached, nothing starts: the process is about to go.
        bool woke = work_ready_.wait_for(lock, std::chrono::seconds(kIdleSeconds),
                                         [this] { return (!queue_.empty() && !ended_) || stopping_; });
        if (!woke || (stopping_ && queue_.empty())) break;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        --idle_threads_;
        Job record;
        record.runtime = this;
        running_.insert(&record);
        running_here_ = &record;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job that escapes with an exception must not take the worker down.
        }
        job = nullptr;
        lock.lock();
        running_here_ = nullptr;
        running_.erase(&record);
        // The caller works again in the same step in which this job stops counting: the end never
        // sees a moment where neither counts.
        if (record.caller) {
            record.caller->waiting_on_job = false;
            record.caller = nullptr;
            caller_released_.notify_all();
        }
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

TaskRuntime::Job* TaskRuntime::current_job() { return running_here_; }

TaskRuntime::Job* TaskRuntime::begin_waiting_on_job() {
    Job* caller = running_here_;
    if (!caller || caller->runtime != this) return nullptr;
    std::lock_guard lock(mutex_);
    caller->waiting_on_job = true;
    return caller;
}

void TaskRuntime::adopt_caller(Job* caller) {
    if (!caller) return;
    std::lock_guard lock(mutex_);
    running_here_->caller = caller;
    running_here_->name = caller->name;
}

void TaskRuntime::end_waiting_on_job(Job* caller) {
    if (!caller) return;
    std::unique_lock lock(mutex_);
    caller_released_.wait(lock, [caller] { return !caller->waiting_on_job; });
}

TaskRuntime::Naming::Naming(std::string name) {
    Job* job = running_here_;
    if (!job) return;
    std::lock_guard lock(job->runtime->mutex_);
    previous_ = std::exchange(job->name, std::move(name));
}

TaskRuntime::Naming::~Naming() {
    Job* job = running_here_;
    if (!job) return;
    std::lock_guard lock(job->runtime->mutex_);
    job->name = std::move(previous_);
}

void TaskRuntime::begin_end() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (Job* job : running_)
        if (!job->waiting_for.empty()) start_queued_behind(job);
}

void TaskRuntime::start_queued_behind(Job* job) {
    auto take_turn = std::exchange(job->take_turn, nullptr);
    if (!take_turn) return;
    // Started in the same step in which the job counts as cut: the end never sees a moment where
    // the work behind it is neither queued nor running.
    if (auto next = take_turn()) spawn_locked(std::move(next));
}

std::vector<std::string> TaskRuntime::working_jobs() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Job* job : running_)
        if (job->waiting_for.empty() && !job->waiting_on_job) names.push_back(job->name);
    return names;
}

TaskRuntime::QueuedBehind::QueuedBehind(std::function<std::function<void()>()> take_turn)
    : job_(TaskRuntime::current_job()) {
    if (!job_) return;
    std::lock_guard lock(job_->runtime->mutex_);
    previous_ = std::exchange(job_->take_turn, std::move(take_turn));
}

TaskRuntime::QueuedBehind::~QueuedBehind() {
    if (!job_) return;
    std::lock_guard lock(job_->runtime->mutex_);
    job_->take_turn = std::move(previous_);
}

std::optional<std::vector<TaskRuntime::Cut>> TaskRuntime::end_reached() {
    std::lock_guard lock(mutex_);
    // A queued job that a free worker is about to take counts as working.
    if (!queue_.empty() && idle_threads_ > 0) return std::nullopt;
    std::vector<Cut> cut;
    for (const Job* job : running_) {
        if (!job->waiting_for.empty())
            cut.push_back({job->name, job->waiting_for, job->left_running});
        else if (!job->waiting_on_job)
            return std::nullopt;
    }
    ended_ = true;
    return cut;
}

void TaskRuntime::give_up_end() {
    std::lock_guard lock(mutex_);
    ending_ = false;
    ended_ = false;
    end_given_up_.notify_all();
    work_ready_.notify_all();
}

void TaskRuntime::park_while_ending(std::unique_lock<std::mutex>& lock) {
    end_given_up_.wait(lock, [this] { return !ending_; });
}

// Both ends of the wait park while the job is marked as waiting: the end counts a parked job as
// cut, never as working.
CuttableWait::CuttableWait(std::string what, std::string left_running) : job_(TaskRuntime::current_job()) {
    if (!job_) return;
    std::unique_lock lock(job_->runtime->mutex_);
    previous_ = std::exchange(job_->waiting_for, std::move(what));
    previous_left_running_ = std::exchange(job_->left_running, std::move(left_running));
    if (job_->runtime->ending_) job_->runtime->start_queued_behind(job_);
    job_->runtime->park_while_ending(lock);
}

CuttableWait::~CuttableWait() {
    if (!job_) return;
    std::unique_lock lock(job_->runtime->mutex_);
    job_->runtime->park_while_ending(lock);
    job_->waiting_for = std::move(previous_);
    job_->left_running = std::move(previous_left_running_);
}
