// The back-end of a build without a window system back-end (Windows, whose web view cannot be built
// here): the loop runs posted tasks until its quit, but no window can be made, and the window system's
// monitor is not known. Start-up therefore runs up to the window step, which fails there with the
// back-end's own text.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "shell/backend.hpp"

namespace tarnwick::shell {
namespace {

class NoWindowBackend final : public Backend {
public:
    [[nodiscard]] std::expected<void, std::string> init(BackendHost& host) override {
        host_ = &host;
        return {};
    }
    int run() override {
        host_->loop_ready();
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_code_ || !tasks_.empty(); });
            if (quit_code_) break;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
        ended_ = true;
        // Tasks left behind are dropped outside the lock: their captures may post again.
        auto dropped = std::move(tasks_);
        tasks_.clear();
        const int code = *quit_code_;
        lock.unlock();
        return code;
    }
    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            if (!quit_code_) quit_code_ = code;
        }
        changed_.notify_all();
    }
    void post(std::move_only_function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> primary_monitor() override {
        return std::optional<Monitor>();
    }
    [[nodiscard]] std::expected<void, std::string> create_window(const WindowAttributes&,
                                                                 const WebviewSetup&) override {
        return std::unexpected(std::string("no window-system back-end is available"));
    }
    void deliver_channel_message(const std::string&, std::uint32_t, std::uint64_t, const base::Json&) override {}
    void destroy_windows() override {}

private:
    BackendHost* host_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::move_only_function<void()>> tasks_;
    std::optional<int> quit_code_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<NoWindowBackend>(); }

}  // namespace tarnwick::shell
