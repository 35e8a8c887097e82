#pragma once
// The shell core behind AppHandle: plug-ins, hooks, windows, page requests and the loop's policy.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fatal.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/ipc.hpp"
#include "shell/worker_pool.hpp"

namespace tarnwick::shell {

struct AppHandle::Impl final : BackendHost, std::enable_shared_from_this<AppHandle::Impl> {
    explicit Impl(AppHandle& app) : self(&app) {}

    AppHandle* self;
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke_handler;
    SetupHook setup_hook;
    OwnServersHook own_servers;
    EndHook end_hook;
    RunEventHandler run_handler;
    std::thread::id main_thread;

    // Loop-thread state.
    std::set<std::string> windows;
    std::optional<platform::FatalError> pending_fatal;
    bool loop_ended = false;
    bool exit_delivered = false;
    // Stop requested once the application is asked to quit (any thread).
    std::stop_source quit_source;

    // A page command finishing off the loop thread, and the page requests that wait behind it.
    struct OffLoop {
        explicit OffLoop(InvokeResponder r) : responder(std::move(r)) {}
        InvokeResponder responder;
        std::mutex mutex;
        std::condition_variable done;
        std::optional<InvokeResponse> result;
        bool landed = false;
    };
    std::shared_ptr<OffLoop> in_flight;
    std::deque<PageRequest> held_requests;
    // Answers the command with its result (loop thread), then handles the requests that waited.
    void land(const std::shared_ptr<OffLoop>& flight);
    // Waits for the command in flight, if any, and lands it (loop thread).
    void settle_in_flight();

    std::mutex resources_mutex;
    std::map<std::string, std::unique_ptr<ResourceTable>> resources;

    std::mutex channels_mutex;
    std::map<std::pair<std::string, std::uint32_t>, std::uint64_t> channel_next_index;

    WorkerPool workers;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    Backend& backend() { return *self->backend_; }

    // Runs loop-thread work; a fatal error ends the loop, and the run then ends with exit code 101.
    template <class F>
    void guarded(F&& work) {
        try {
            work();
        } catch (const platform::FatalError& error) {
            fail(error);
        } catch (const std::exception& error) {
            fail(platform::FatalError(error.what()));
        }
    }
    void fail(const platform::FatalError& error);
    void deliver(RunEventKind kind);

    [[nodiscard]] std::expected<WindowRef, std::string> create_window(WindowAttributes attributes);
    void send_channel_message(const std::string& webview_label, std::uint32_t channel_id, const base::Json& message);
    int run(RunEventHandler handler);

    // BackendHost
    void loop_ready() override;
    void page_request(PageRequest request) override;
    void window_event(const std::string& label, WindowEventKind kind) override;
    // ExitRequested, then the loop ends with 0.
    void quit_requested() override;
    bool download_allowed(const DownloadStart& start) override;
    bool foreign_frame(const std::string& frame_address) override;
    std::optional<std::string> asset(const std::string& path) override;
    void quit_signalled() override;
    [[noreturn]] void display_lost() override;
    std::string app_identifier() const override;
    std::string request_key() const override;
};

}  // namespace tarnwick::shell
