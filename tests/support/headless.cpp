/*
 * Implements the headless back-end and its test control: HeadlessBackend holds a shared
 * HeadlessControl, and all state (task queue, quit code, running and ended flags, host pointer,
 * monitor answer and window records) lives in the control under its one mutex, with `changed_`
 * signalled whenever a waiter needs to know. `init` stores the host and must come before `run` and
 * before any posted request runs, since those go through `host_`. `run` is the loop: it calls the
 * host's ready hook, marks itself running, then takes tasks one at a time and runs them with the
 * lock released until `quit` sets a code. It then marks itself ended and drops the tasks still
 * queued, and `post` ignores any task that arrives after that.
 */
#include "tests/support/headless.hpp"

#include <algorithm>
#include <utility>

namespace tarnwick::shell {

// A 1920x1080 monitor at the origin, whose work area is 40 pixels shorter (1040) and whose scale
// is 1.0.
Monitor HeadlessControl::default_monitor() {
    Monitor monitor;
    monitor.name = "headless";
    monitor.size = {1920, 1080};
    monitor.position = {0, 0};
    monitor.work_area_size = {1920, 1040};
    monitor.work_area_position = {0, 0};
    monitor.scale_factor = 1.0;
    return monitor;
}

void HeadlessControl::set_monitor(Monitor monitor) {
    std::lock_guard lock(mutex_);
    // A value holding a monitor; `set_no_monitor` stores a value holding no monitor, and
    // `set_monitor_error` stores an error, so the three states stay distinct.
    monitor_ = std::optional<Monitor>(std::move(monitor));
}

void HeadlessControl::set_no_monitor() {
    std::lock_guard lock(mutex_);
    monitor_ = std::optional<Monitor>();
}

void HeadlessControl::set_monitor_error(std::string error) {
    std::lock_guard lock(mutex_);
    monitor_ = std::unexpected(std::move(error));
}

void HeadlessControl::fail_next_window_fatally(std::string message) {
    std::lock_guard lock(mutex_);
    // A one-shot setting: `create_window` takes it with `std::exchange`, so only the next window
    // fails.
    window_fatal_ = std::move(message);
}

std::vector<WindowAttributes> HeadlessControl::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

std::vector<std::string> HeadlessControl::open_windows() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::vector<HeadlessChannelMessage> HeadlessControl::channel_messages() const {
    std::lock_guard lock(mutex_);
    return channel_messages_;
}

void HeadlessControl::post(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Once the loop has ended, tasks are dropped unrun, and a request's future then breaks
        // because its promise is destroyed without an answer.
        if (ended_) return;
        tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
}

std::future<InvokeResponse> HeadlessControl::post_request(HeadlessRequest request) {
    auto promise = std::make_shared<std::promise<InvokeResponse>>();
    auto future = promise->get_future();
    post([this, request = std::move(request), promise = std::move(promise)]() mutable {
        // Runs on the loop thread, so the run's key is fetched from the host at the moment the
        // request runs.
        if (request.run_key) request.key = host_->request_key();
        PageRequest page{request.window_label,
                         request.webview_label.empty() ? request.window_label : request.webview_label,
                         std::move(request.url),
                         std::move(request.key),
                         std::move(request.command),
                         std::move(request.payload),
                         [promise](InvokeResponse response) { promise->set_value(std::move(response)); }};
        // After this, if the host drops the answer function without calling it, the promise is
        // destroyed and the future reports a broken promise.
        promise.reset();  // only the answer function keeps the promise now
        host_->page_request(std::move(page));
    });
    return future;
}

void HeadlessControl::close_window(std::string label) {
    post([this, label = std::move(label)] {
        {
            std::lock_guard lock(mutex_);
            auto it = std::find(open_.begin(), open_.end(), label);
            // A label that is unknown or already closed sends no events.
            if (it == open_.end()) return;
            open_.erase(it);
        }
        // The events are sent after the lock is released, so the host can call back into the
        // control.
        host_->window_event(label, WindowEventKind::CloseRequested);
        host_->window_event(label, WindowEventKind::Destroyed);
    });
}

void HeadlessControl::request_quit() {
    BackendHost* host;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        host = host_;
    }
    // Calls the host directly on the caller's thread, not through the loop; it does nothing before
    // `init` or after the loop has ended.
    if (host) host->quit_signalled();
}

void HeadlessControl::wait_until_running() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ || ended_; });
}

std::expected<void, std::string> HeadlessBackend::init(BackendHost& host) {
    std::lock_guard lock(control_->mutex_);
    control_->host_ = &host;
    return {};
}

int HeadlessBackend::run() {
    auto& c = *control_;
    // The ready hook runs before `running_` is set, so `wait_until_running` returns only after the
    // hook has finished.
    c.host_->loop_ready();
    {
        std::lock_guard lock(c.mutex_);
        c.running_ = true;
    }
    c.changed_.notify_all();
    std::unique_lock lock(c.mutex_);
    for (;;) {
        // The quit code is checked before the queue, so tasks still pending at quit never run.
        c.changed_.wait(lock, [&] { return c.quit_code_ || !c.tasks_.empty(); });
        if (c.quit_code_) break;
        auto task = std::move(c.tasks_.front());
        c.tasks_.pop_front();
        // The task runs without the lock so it can post or call the control; setting it to null
        // also destroys its captured state, such as a promise, outside the lock.
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
    // `ended_` is set in the same lock hold in which the queue is taken, so any later `post` sees
    // it and drops its task; the dropped tasks are destroyed on return, after the unlock.
    c.ended_ = true;
    const int code = *c.quit_code_;
    auto dropped = std::move(c.tasks_);
    c.tasks_.clear();
    lock.unlock();
    c.changed_.notify_all();
    return code;
}

void HeadlessBackend::quit(int code) {
    {
        std::lock_guard lock(control_->mutex_);
        // Only the first quit code is kept.
        if (!control_->quit_code_) control_->quit_code_ = code;
    }
    control_->changed_.notify_all();
}

void HeadlessBackend::post(std::move_only_function<void()> task) { control_->post(std::move(task)); }

std::expected<std::optional<Monitor>, std::string> HeadlessBackend::primary_monitor() {
    std::lock_guard lock(control_->mutex_);
    return control_->monitor_;
}

std::expected<void, std::string> HeadlessBackend::create_window(const WindowAttributes& attributes,
                                                                const WebviewSetup&) {
    std::unique_lock lock(control_->mutex_);
    if (auto fatal = std::exchange(control_->window_fatal_, std::nullopt)) {
        // The lock is released before the fatal call; the message has already been cleared, so the
        // next build succeeds.
        lock.unlock();
        platform::fatal(*fatal);
    }
    control_->windows_.push_back(attributes);
    control_->open_.push_back(attributes.label);
    return {};
}

void HeadlessBackend::deliver_channel_message(const std::string& webview_label, std::uint32_t channel_id,
                                              std::uint64_t index, const base::Json& message) {
    std::lock_guard lock(control_->mutex_);
    control_->channel_messages_.push_back({webview_label, channel_id, index, message});
}

void HeadlessBackend::destroy_windows() {
    std::lock_guard lock(control_->mutex_);
    // Only the open list is cleared; the record of every window built stays.
    control_->open_.clear();
}

std::unique_ptr<HeadlessBackend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace tarnwick::shell
