// Work shared by a few threads for the length of one call.
#pragma once

#include <system_error>
#include <thread>
#include <vector>

namespace workers {

// Runs `work` on the calling thread and on up to `helpers` more threads, and returns once
// every one has finished. `work` must share itself out (a common queue or counter). A thread
// the system refuses to start (a process limit) is done without: those that started share
// the work.
template <class Work>
void share(unsigned helpers, const Work& work) {
    std::vector<std::thread> started;
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            started.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& thread : started) thread.join();
}

}  // namespace workers
