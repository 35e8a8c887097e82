#pragma once
// Threads for plug-in tasks that must not run on the loop thread. A task starts at once on an idle
// thread or a new one, up to a fixed number of threads; a task that cannot start at once is refused,
// never queued, so a stalled network call can hold back no later command. Threads stay for reuse.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::shell {

// The most threads the plug-in tasks of one application run on. A page's update commands are a
// check and a download at a time; 32 leave room for many endpoints at once while bounding the
// threads, stacks, sockets and buffers that stalled requests can hold until their deadlines end them.
inline constexpr std::size_t kMaxWorkerThreads = 32;

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = kMaxWorkerThreads) : max_threads_(max_threads) {}
    ~WorkerPool() { shutdown(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the task at once, or refuses it (the task is then released unrun) with the reason: every
    // thread busy, no thread could be created, or the pool is shut down. A task's fatal error is
    // reported on its thread and ends only that task.
    [[nodiscard]] std::expected<void, std::string> spawn(std::move_only_function<void()> task);
    // Finishes the running tasks and joins the threads; later tasks are refused.
    void shutdown();

private:
    void work();
    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;  // each taken at once by an idle thread
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tarnwick::shell
