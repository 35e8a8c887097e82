#pragma once
// Threads for plug-in tasks that must not run on the loop thread. Every task starts at once: a
// thread is reused when one is idle, else a new one is started, so a task never waits behind another
// (a stalled network call must not hold back the next command).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::shell {

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool() { shutdown(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task; threads start on first use. A task's fatal error is reported on its thread and
    // ends only that task.
    void spawn(std::move_only_function<void()> task);
    // Finishes the running tasks, drops the queued ones and joins the threads; later tasks are dropped.
    void shutdown();

private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tarnwick::shell
