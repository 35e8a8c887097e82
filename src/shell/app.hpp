#pragma once
// The application shell: the builder, run events, page requests and the event loop.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "shell/plugin.hpp"
#include "shell/resources.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"

namespace tarnwick::shell {

class Backend;

// ---- Run events ----
enum class RunEventKind { Ready, WindowEvent, WebviewEvent, ExitRequested, MainEventsCleared, Exit };
struct RunEvent {
    RunEventKind kind;
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;
// Whether a server that the application started still runs on the loopback port. Only documents of
// such servers may call the application's own commands and save downloads.
using OwnServersHook = std::function<bool(AppHandle&, std::uint16_t port)>;
// The application's own clean-up before the process ends: it runs on the loop thread, first in the clean-up
// before exit, so on every end of the event loop (after Exit, and after a fatal error, which delivers
// none) and before the update hand-off starts an installer.
using EndHook = std::function<void(AppHandle&)>;

// One request as the page bridge delivers it, before admission.
struct PageRequest {
    std::string window_label;
    std::string webview_label;
    std::string url;  // the sending document's own address
    std::string key;  // the run's request key, as the page sent it
    std::string command;
    Payload payload;
    std::function<void(InvokeResponse)> answer;
    // Set when the bridge could not read the request: the reason, which is the whole answer once the
    // request's key is checked (the command and payload are then empty).
    std::optional<std::string> unreadable = std::nullopt;
    // The length of the request's text as the bridge received it, when the back-end tells it.
    std::optional<std::size_t> text_length = std::nullopt;
};

// ---- The running application ----
class AppHandle {
public:
    AppHandle() = default;
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;
    // Waits for the running plug-in tasks before the shell's core goes away.
    ~AppHandle();

    StateManager& state() noexcept { return state_; }
    template <class T>
    T& state() const {
        return state_.get<T>();
    }
    template <class T>
    T* try_state() const {
        return state_.try_get<T>();
    }

    const AppConfig& config() const noexcept;
    const PackageInfo& package_info() const noexcept;
    const AppContext& context() const noexcept { return *context_; }

    // The primary monitor: a monitor, no monitor, or the shell's error.
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> primary_monitor();
    // The run's request key that the page bridge hands to pages.
    const std::string& request_key() const noexcept { return request_key_; }
    ResourceTable& resources(const std::string& webview_label);
    // The running program's command-line arguments, the program itself first.
    const std::vector<std::string>& args() const noexcept { return args_; }

    // Whether the document at the address is served by one of the application's running servers
    // (http on 127.0.0.1 or localhost at such a server's port).
    bool is_own_server_document(const std::string& url);
    // Handles one page request: admission, then dispatch, then exactly one answer (or none for a
    // request without the run's key). Must run on the main thread.
    void handle_page_request(PageRequest request);
    // Runs a task on the shell's worker pool, off the main thread, at once; or refuses it with the
    // reason (see WorkerPool::spawn), and the caller answers its request with that.
    [[nodiscard]] std::expected<void, std::string> spawn_task(std::move_only_function<void()> task);
    // Finishes a page command off the main thread as if it still ran on it (main thread only): `work`
    // runs on a worker and its result answers the request; page requests that arrive meanwhile wait
    // and are handled after that answer, in their order. The loop meanwhile draws the windows and
    // reads the window system, so a close request is seen. At a quit, the loop waits for `work`
    // (which must end soon once stop is requested on quit_token()) before it answers what waited.
    void finish_off_loop(InvokeResponder responder, std::move_only_function<InvokeResponse()> work);
    // Ends the event loop with the code; Exit is delivered.
    void exit(int code);
    // Stop is requested once the application has been asked to quit (from any thread), and at the
    // latest when the loop ends. Waits that block the loop thread, and the plug-in tasks' network
    // requests, watch it, so that nothing the page asked for can hold off the quit.
    std::stop_token quit_token() const noexcept;
    // The clean-up before exit: runs the application's end hook, then releases page resources and
    // windows; delivers no Exit. From another thread it runs on the loop thread and returns when done.
    void cleanup_before_exit();

    Backend& backend() noexcept { return *backend_; }

    // The shell core's internals (shell/app_impl.hpp).
    struct Impl;

private:
    friend class App;
    friend class Builder;
    friend class WindowBuilder;
    friend class Channel;
    // The application's own-servers hook as the admission rule takes it.
    std::function<bool(std::uint16_t)> own_server_check();
    StateManager state_;
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<Backend> backend_;
    std::string request_key_;
    std::vector<std::string> args_;
    std::shared_ptr<Impl> impl_;
};

class App {
public:
    AppHandle& handle() noexcept { return *handle_; }
    // Runs the event loop on the calling thread and ends the process with the loop's exit code.
    [[noreturn]] void run(RunEventHandler handler);
    // As run, but returns the exit code instead of ending the process (tests).
    int run_return(RunEventHandler handler);

private:
    friend class Builder;
    std::unique_ptr<AppHandle> handle_;
};

class Builder {
public:
    Builder();  // the shell's defaults and its built-in plug-ins
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // False when a value of that type is already managed (the new value is destroyed).
    template <class T>
    bool manage(T value) {
        return handle_->state_.manage<T>(std::move(value));
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // Tells the shell which loopback ports the application's own running servers hold; without it
    // no document is one of the application's own.
    Builder& own_servers(OwnServersHook hook);
    // The application's own clean-up before the process ends (see EndHook).
    Builder& on_end(EndHook hook);
    // The window-system back-end; the default is the real one.
    Builder& backend(std::unique_ptr<Backend> backend);
    // Builds the application from the context, initialising every plug-in.
    [[nodiscard]] std::expected<App, std::string> build(AppContext context);

private:
    std::unique_ptr<AppHandle> handle_;
};

}  // namespace tarnwick::shell
