// TaskRuntime: the elastic pool that runs asynchronous commands and blocking jobs. Threads are
// made on demand and idle ones reused, so a long download or an open dialog never starves
// other calls.
//
// It also knows, for the program's end, what each running job is doing: the end waits for work
// that writes, and cuts only jobs that are waiting where nothing can be left half done (a
// network transfer, an open dialog), which they say with a CuttableWait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TaskRuntime {
    struct Job;

public:
    TaskRuntime() = default;
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs the job on a worker thread; returns at once. Any thread may call it. A job that throws
    // is ended there; callers that answer a command catch inside the job.
    void spawn(std::function<void()> job);

    // Runs the job on another worker and waits for it; used by commands whose work belongs to the
    // blocking pool. Exceptions of the job are re-thrown to the caller. For the end, the job
    // works on the caller's behalf: it carries the caller's name, and the caller counts as
    // working again from the moment it ends.
    template <class F>
    auto run_blocking(F&& job) -> decltype(job());

    // Blocks until every job spawned so far has finished (tests and kestrova-cmd).
    void wait_idle();

    // Whether no job is running or waiting to run, at the moment of the call. Any thread.
    bool idle();

    // Names the job the calling thread runs (a command's name) until the scope ends, for the log
    // of what an end cut. Nothing on a thread that runs no job.
    class Naming {
    public:
        explicit Naming(std::string name);
        ~Naming();
        Naming(const Naming&) = delete;
        Naming& operator=(const Naming&) = delete;

    private:
        std::string previous_;
    };

    // A job cut by the program's end: its name ("" for background work), what it waited for, and
    // the other program it waited on that goes on without it ("" for none).
    struct Cut {
        std::string job;
        std::string waiting_for;
        std::string left_running;
    };

    // The program's end has begun: from now on a job that enters or leaves a cuttable wait
    // stops there (parks) until the end is given up. Any thread.
    void begin_end();

    // Once every job that has started has finished, or waits in a cuttable wait (or on a job of
    // its own, in run_blocking): the jobs cut, and no job starts any more, so the process may end
    // now. Nothing while a job still works. Any thread, after begin_end.
    std::optional<std::vector<Cut>> end_reached();

    // The program goes on after all: parked jobs carry on, jobs start again. Any thread.
    void give_up_end();

    // The names of the jobs that keep the end waiting, at the moment of the call: those that work
    // ("" for background work). Any thread.
    std::vector<std::string> working_jobs();

    // Work queued behind the calling thread's job, that runs once it has finished (the rest of a
    // lane). While the scope lasts, should the end cut that job, `take_turn` is asked for that
    // work, and what it gives runs in the job's place: its turn has come, since the job ahead of
    // it will not go on. `take_turn` is called once at most, under the runtime's lock: it must
    // not call the runtime. Nothing on a thread that runs no job.
    class QueuedBehind {
    public:
        explicit QueuedBehind(std::function<std::function<void()>()> take_turn);
        ~QueuedBehind();
        QueuedBehind(const QueuedBehind&) = delete;
        QueuedBehind& operator=(const QueuedBehind&) = delete;

    private:
        Job* job_;
        std::function<std::function<void()>()> previous_;
    };

private:
    friend class CuttableWait;

    void worker_loop();
    // spawn, with mutex_ held.
    void spawn_locked(std::function<void()> job);
    // The end cuts `job`: what waits its turn behind it starts now. With mutex_ held.
    void start_queued_behind(Job* job);
    // Holds the calling thread, `lock` released meanwhile, for as long as the end is under way.
    void park_while_ending(std::unique_lock<std::mutex>& lock);
    // The calling thread's job, marked as waiting on a job of its own (run_blocking); or null.
    Job* begin_waiting_on_job();
    // The calling thread's job works for `caller`: it carries its name, and once it ends the
    // caller works again.
    void adopt_caller(Job* caller);
    // Holds the calling thread, whose job is `caller` (from begin_waiting_on_job; nothing for
    // null), until the job that works for it has ended and let it go: `caller` lives on the calling
    // thread's stack, and that job writes to it once its own work has ended, after it has already
    // handed over its result.
    void end_waiting_on_job(Job* caller);
    // The job the calling thread runs, or null.
    static Job* current_job();

    static constexpr std::size_t kMaxThreads = 256;
    static constexpr int kIdleSeconds = 30;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable idle_;
    std::condition_variable end_given_up_;
    std::condition_variable caller_released_;  // a job let go of the caller that waited for it
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    std::set<Job*> running_;                   // guarded by mutex_
    std::size_t threads_ = 0;                  // guarded by mutex_
    std::size_t idle_threads_ = 0;             // guarded by mutex_
    std::size_t busy_ = 0;                     // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
    bool ending_ = false;                      // guarded by mutex_: the end has begun
    bool ended_ = false;                       // guarded by mutex_: the end was reached; no job starts

    static thread_local Job* running_here_;  // the job the calling thread runs, or null
};

// A wait the program's end may cut: a network transfer, an open dialog, a turn behind one of
// them. Nothing can be half written while a thread waits there, so the end does not wait for it;
// once the end has begun, a thread that enters or leaves one stops there until the end is given
// up, so it never goes on to write what the end would cut in half. `what` says what the job waits
// for, for the log ("la réponse de api.igdb.com"); `left_running` names another program the job
// waits on that the end leaves to finish on its own (a tool that writes), for the log too. Nothing
// on a thread that runs no job.
class CuttableWait {
public:
    explicit CuttableWait(std::string what, std::string left_running = {});
    ~CuttableWait();
    CuttableWait(const CuttableWait&) = delete;
    CuttableWait& operator=(const CuttableWait&) = delete;

private:
    TaskRuntime::Job* job_;
    std::string previous_;
    std::string previous_left_running_;
};

// Takes a lock that a job in a cuttable wait may hold: the wait for it is cuttable too, or a
// job that parked holding it would keep the end waiting for ever.
template <class Mutex>
std::unique_lock<Mutex> lock_cuttable(Mutex& mutex, std::string what) {
    CuttableWait turn(std::move(what));
    return std::unique_lock<Mutex>(mutex);
}

#include <future>

template <class F>
auto TaskRuntime::run_blocking(F&& job) -> decltype(job()) {
    using R = decltype(job());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    std::future<R> result = task->get_future();
    Job* caller = begin_waiting_on_job();
    spawn([this, task, caller] {
        adopt_caller(caller);
        (*task)();
    });
    // Once the job has let go of the caller it has its result, and not before: so a caller that
    // goes on never leaves the job a pointer to a record that is gone.
    end_waiting_on_job(caller);
    return result.get();
}
