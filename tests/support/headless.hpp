#pragma once
// A back-end without a window system, for tests: it records the windows built, answers monitor queries
// with settable fixed values, and lets a test post page requests from any thread and read the answers.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace tarnwick::shell {

// One page request as a test posts it.
struct HeadlessRequest {
    std::string window_label = "main";
    std::string webview_label;  // empty: the window label
    std::string url;
    std::string key;
    std::string command;
    Payload payload = base::Json::object();
    bool run_key = false;  // carries the run's own key in place of `key`, as the run's own window does
};

struct HeadlessChannelMessage {
    std::string webview_label;
    std::uint32_t channel_id = 0;
    std::uint64_t index = 0;
    base::Json message;
};

// The test's side of a headless back-end; every operation is safe from any thread.
class HeadlessControl {
public:
    // The fixed monitor every new control answers with.
    static Monitor default_monitor();

    void set_monitor(Monitor monitor);
    void set_no_monitor();
    void set_monitor_error(std::string error);
    // The next window build raises a fatal error with the message (an operation failing in the shell).
    void fail_next_window_fatally(std::string message);

    // Every window built so far, in order of creation.
    std::vector<WindowAttributes> windows() const;
    // Labels of the windows open now.
    std::vector<std::string> open_windows() const;
    std::vector<HeadlessChannelMessage> channel_messages() const;

    // Posts a page request to the loop. The future gets the answer; it breaks (std::future_error) for a
    // request that gets no answer, such as one without the run's key.
    std::future<InvokeResponse> post_request(HeadlessRequest request);
    // Runs a task on the loop thread.
    void post(std::move_only_function<void()> task);
    // The person closes a window: a close request, then the window is destroyed.
    void close_window(std::string label);
    // The system asks the application to quit, as its quit signal does (from this thread).
    void request_quit();
    // Blocks until the loop has called its ready hook (or ended).
    void wait_until_running() const;

private:
    friend class HeadlessBackend;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::move_only_function<void()>> tasks_;
    std::optional<int> quit_code_;
    bool running_ = false;
    bool ended_ = false;
    BackendHost* host_ = nullptr;
    std::expected<std::optional<Monitor>, std::string> monitor_ = std::optional<Monitor>(default_monitor());
    std::vector<WindowAttributes> windows_;
    std::optional<std::string> window_fatal_;
    std::vector<std::string> open_;
    std::vector<HeadlessChannelMessage> channel_messages_;
};

class HeadlessBackend final : public Backend {
public:
    HeadlessBackend() : control_(std::make_shared<HeadlessControl>()) {}
    const std::shared_ptr<HeadlessControl>& control() const noexcept { return control_; }

    [[nodiscard]] std::expected<void, std::string> init(BackendHost& host) override;
    int run() override;
    void quit(int code) override;
    void post(std::move_only_function<void()> task) override;
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
    [[nodiscard]] std::expected<void, std::string> create_window(const WindowAttributes& attributes,
                                                                 const WebviewSetup& setup) override;
    void deliver_channel_message(const std::string& webview_label, std::uint32_t channel_id, std::uint64_t index,
                                 const base::Json& message) override;
    void destroy_windows() override;

private:
    std::shared_ptr<HeadlessControl> control_;
};

std::unique_ptr<HeadlessBackend> make_headless_backend();

}  // namespace tarnwick::shell
