#pragma once
// The application shell: builder, managed state, plug-ins, run events, page requests, event loop.
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/fatal.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "base/json.hpp"
#include "shell/window.hpp"

namespace tarnwick::shell {

class Backend;

// ---- Run events ----
enum class RunEventKind { Ready, WindowEvent, WebviewEvent, ExitRequested, MainEventsCleared, Exit };
struct RunEvent {
    RunEventKind kind;
};

// ---- Managed state, looked up by type ----
// The readable name of a type, e.g. "tarnwick::AppState".
std::string demangled_type_name(const std::type_info& type);

class StateManager {
public:
    // False, and the value is destroyed, when a value of that type is already managed.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
        if (!inserted) return false;
        it->second = std::make_shared<T>(std::move(value));
        return true;
    }
    template <class T>
    T* try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // A missing state is a fatal error: "state() called before manage() for {}".
    template <class T>
    T& get() const {
        if (T* value = try_get<T>()) return *value;
        platform::fatal("state() called before manage() for " + demangled_type_name(typeid(T)));
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// ---- Per-web-view resource tables (ids handed to pages) ----
class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<void> value, std::type_index type);
    template <class T>
    std::uint32_t add(std::shared_ptr<T> value) { return add(std::static_pointer_cast<void>(std::move(value)), typeid(T)); }
    // Nothing when the id names no entry or an entry of another type.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t id) const { return std::static_pointer_cast<T>(get(id, typeid(T))); }
    std::shared_ptr<void> get(std::uint32_t id, std::type_index type) const;
    bool remove(std::uint32_t id);
    void clear();

private:
    mutable std::mutex mutex_;
    std::uint32_t next_id_ = 1;
    std::unordered_map<std::uint32_t, std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};
// "The resource id {} is invalid."
std::string invalid_resource_id_text(std::uint32_t id);

// A page's channel: messages sent in order to a callback the page created.
class Channel {
public:
    // Reads a channel argument as the page API serialises it; nothing when the value is not one.
    static std::optional<Channel> from_json(const base::Json& value, WebviewRef webview);
    // Queues one message for the page; failures to deliver are ignored.
    void send(const base::Json& message) const;
    std::uint32_t id() const noexcept { return id_; }

private:
    std::uint32_t id_ = 0;
    WebviewRef webview_;
};

// ---- Plug-ins ----
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called once while the application is built, with the plug-in's settings (null when absent).
    // An error ends the build with the shell's configuration-error text.
    virtual std::expected<void, std::string> initialize(AppHandle& app, const base::Json& settings);
    // One admitted command for this plug-in (the name after "plugin:<name>|"). Returns false, without
    // answering, for a name it does not know. May answer later from another thread.
    virtual bool extend_api(const std::string& command, CommandRequest request);
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;
// Whether a server that the application started still runs on the loopback port. Only documents of
// such servers may call the application's own commands and save downloads.
using OwnServersHook = std::function<bool(AppHandle&, std::uint16_t port)>;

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
    T& state() const { return state_.get<T>(); }
    template <class T>
    T* try_state() const { return state_.try_get<T>(); }

    const AppConfig& config() const noexcept;
    const PackageInfo& package_info() const noexcept;
    const AppContext& context() const noexcept { return *context_; }

    // The primary monitor: a monitor, no monitor, or the shell's error.
    std::expected<std::optional<Monitor>, std::string> primary_monitor();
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
    // Runs a task on the main thread (from any thread).
    void run_on_main(std::move_only_function<void()> task);
    // Runs a task on the shell's worker pool, off the main thread.
    void spawn_task(std::move_only_function<void()> task);
    // Ends the event loop with the code; Exit is delivered.
    void exit(int code);
    // The clean-up before exit: releases page resources and windows; delivers no Exit. From another
    // thread it runs on the loop thread and returns when done.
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
    bool manage(T value) { return handle_->state_.manage<T>(std::move(value)); }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // Tells the shell which loopback ports the application's own running servers hold; without it
    // no document is one of the application's own.
    Builder& own_servers(OwnServersHook hook);
    // The window-system back-end; the default is the real one.
    Builder& backend(std::unique_ptr<Backend> backend);
    // Builds the application from the context, initialising every plug-in.
    std::expected<App, std::string> build(AppContext context);

private:
    std::unique_ptr<AppHandle> handle_;
};

}  // namespace tarnwick::shell
