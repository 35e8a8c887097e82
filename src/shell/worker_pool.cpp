#include "shell/worker_pool.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/fatal.hpp"

namespace tarnwick::shell {

void WorkerPool::shutdown() {
    std::deque<std::move_only_function<void()>> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads) {
        // A task that ends the pool from inside cannot wait for its own thread.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::expected<void, std::string> WorkerPool::spawn(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return std::unexpected(std::string("the application is quitting"));
        // Each queued task has an idle thread of its own; a woken thread may not have taken its task yet.
        if (queue_.size() >= idle_) {
            if (threads_.size() >= max_threads_)
                return std::unexpected(fmt::format("all {} task threads are busy", max_threads_));
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error& error) {
                // Out of threads or memory for a stack (a process limit): this call fails, the program goes on.
                return std::unexpected(fmt::format("no thread could be started for it: {}", error.code().message()));
            }
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return {};
}

void WorkerPool::work() {
    platform::set_current_thread_name("tarnwick-worker");
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const platform::FatalError& error) {
            platform::report_fatal(error);
        } catch (const std::exception& error) {
            platform::report_fatal(platform::FatalError(error.what()));
        }
        task = nullptr;
        lock.lock();
    }
}

}  // namespace tarnwick::shell
