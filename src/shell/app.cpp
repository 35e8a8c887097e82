#include "shell/app.hpp"

#include <cstdio>
#include <future>
#include <random>

#include <fmt/format.h>

#include "base/try.hpp"
#include "platform/command_line.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/stdio.hpp"
#include "shell/admission.hpp"
#include "shell/app_impl.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"

namespace tarnwick::shell {
namespace {

constexpr const char* kBuiltinPlugins[] = {"app",       "event", "image",   "menu",  "path",
                                           "resources", "tray",  "webview", "window"};

// A request text from which on the heap is trimmed after the request.
constexpr std::size_t kLargeRequestText = std::size_t{1} * 1024 * 1024;

// The shell's own plug-ins carry no command bodies here: they hold settings only.
class BuiltinPlugin final : public Plugin {
public:
    explicit BuiltinPlugin(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }

private:
    std::string name_;
};

// 128 random bits in hex, made fresh for every run.
std::string make_request_key() {
    std::random_device source;
    std::string key;
    for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
    return key;
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

// One page request's answer: sent at most once, always on the loop thread. A responder dropped while
// its receiver is still deciding waits for that decision, so "not found" and "no answer" stay distinct.
class Reply : public std::enable_shared_from_this<Reply> {
public:
    Reply(std::weak_ptr<AppHandle::Impl> core, std::function<void(InvokeResponse)> answer, std::string command)
        : core_(std::move(core)), answer_(std::move(answer)), command_(std::move(command)) {}

    InvokeResponder responder() {
        auto self = shared_from_this();
        return InvokeResponder([self](InvokeResponse response) { self->send(std::move(response)); },
                               [self] { self->dropped(); });
    }

    // The receiver returned: it handled the command or not.
    void dispatch_returned(bool handled, std::string_view not_found_name) {
        bool was_dropped;
        {
            std::lock_guard lock(mutex_);
            in_dispatch_ = false;
            was_dropped = dropped_;
        }
        if (!handled) {
            send(std::unexpected(base::Json(not_found_text(not_found_name))));
        } else if (was_dropped) {
            send(std::unexpected(base::Json(fmt::format("Command {} ended without an answer", command_))));
        }
    }

    void send(InvokeResponse response) {
        {
            std::lock_guard lock(mutex_);
            if (sent_) return;
            sent_ = true;
        }
        if (response && !base::Json::accept(*response))
            response = std::unexpected(base::Json(fmt::format("the answer of command {} is not valid JSON", command_)));
        auto core = core_.lock();
        if (!core) return;
        if (core->on_main_thread()) {
            answer_(std::move(response));
        } else {
            core->backend().post([self = shared_from_this(), response = std::move(response)]() mutable {
                self->answer_(std::move(response));
            });
        }
    }

private:
    void dropped() {
        {
            std::lock_guard lock(mutex_);
            if (in_dispatch_) {
                dropped_ = true;
                return;
            }
        }
        send(std::unexpected(base::Json(fmt::format("Command {} ended without an answer", command_))));
    }

    std::weak_ptr<AppHandle::Impl> core_;
    std::function<void(InvokeResponse)> answer_;
    std::string command_;
    std::mutex mutex_;
    bool in_dispatch_ = true;
    bool dropped_ = false;
    bool sent_ = false;
};

}  // namespace

// ---- AppHandle ----

AppHandle::~AppHandle() {
    // Joined here, so the core is never released on one of its own workers; their requests end
    // once stop is requested.
    if (impl_) {
        impl_->quit_source.request_stop();
        impl_->workers.shutdown();
    }
}

const AppConfig& AppHandle::config() const noexcept { return context_->config; }
const PackageInfo& AppHandle::package_info() const noexcept { return context_->package_info; }

std::expected<std::optional<Monitor>, std::string> AppHandle::primary_monitor() { return backend_->primary_monitor(); }

ResourceTable& AppHandle::resources(const std::string& webview_label) {
    std::lock_guard lock(impl_->resources_mutex);
    auto& table = impl_->resources[webview_label];
    if (!table) table = std::make_unique<ResourceTable>();
    return *table;
}

std::expected<void, std::string> AppHandle::spawn_task(std::move_only_function<void()> task) {
    return impl_->workers.spawn(std::move(task));
}

void AppHandle::finish_off_loop(InvokeResponder responder, std::move_only_function<InvokeResponse()> work) {
    auto flight = std::make_shared<Impl::OffLoop>(std::move(responder));
    impl_->in_flight = flight;
    std::weak_ptr<Impl> weak = impl_;
    auto started = impl_->workers.spawn([weak, flight, work = std::move(work)]() mutable {
        InvokeResponse result = work();
        {
            std::lock_guard lock(flight->mutex);
            flight->result = std::move(result);
        }
        flight->done.notify_all();
        if (auto core = weak.lock()) {
            core->backend().post([weak, flight] {
                if (auto core = weak.lock()) core->guarded([&] { core->land(flight); });
            });
        }
    });
    if (!started) {
        // No thread to wait on: the command is answered with the reason, and what waited behind it runs.
        {
            std::lock_guard lock(flight->mutex);
            flight->result = std::unexpected(base::Json(started.error()));
        }
        impl_->land(flight);
    }
}

void AppHandle::exit(int code) { backend_->quit(code); }

std::stop_token AppHandle::quit_token() const noexcept { return impl_->quit_source.get_token(); }

void AppHandle::cleanup_before_exit() {
    if (!impl_->on_main_thread()) {
        // Windows belong to the loop thread: run the clean-up there and wait for it. A loop that has
        // ended drops the task, which releases the promise and ends the wait.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        backend_->post([this, done] {
            cleanup_before_exit();
            done->set_value();
        });
        done.reset();
        try {
            finished.get();
        } catch (const std::future_error&) {
        }
        return;
    }
    if (impl_->end_hook) {
        try {
            impl_->end_hook(*this);
        } catch (const platform::FatalError& error) {
            platform::report_fatal(error);
        } catch (const std::exception& error) {
            platform::report_fatal(platform::FatalError(error.what()));
        }
    }
    {
        std::lock_guard lock(impl_->resources_mutex);
        for (auto& [label, table] : impl_->resources) table->clear();
    }
    impl_->windows.clear();
    backend_->destroy_windows();
}

std::function<bool(std::uint16_t)> AppHandle::own_server_check() {
    return [this](std::uint16_t port) { return impl_->own_servers && impl_->own_servers(*this, port); };
}

bool AppHandle::is_own_server_document(const std::string& url) {
    auto parsed = base::Url::parse(url);
    return parsed && shell::is_own_server_document(*parsed, own_server_check());
}

void AppHandle::handle_page_request(PageRequest request) {
    auto& core = *impl_;
    const AdmissionRequest admission{request.url,          request.key,           request.command,
                                     request.window_label, request.webview_label, request.unreadable};
    // The shell registers no custom scheme of the application's: its own asset scheme is matched
    // exactly by the asset-origin test, never as the first label of some http host.
    auto decision = admit(admission, *context_->authority, context_->config, request_key_, own_server_check());

    if (auto* drop = std::get_if<admission::Drop>(&decision)) {
        platform::print_stderr(drop->log_line);
        return;
    }
    if (core.quit_source.stop_requested()) {
        // Queued behind a quit request: the loop is about to end, so nothing more is started.
        request.answer(std::unexpected(
            base::Json(fmt::format("Command {} was not run: the application is quitting", request.command))));
        return;
    }
    if (auto* reject = std::get_if<admission::Reject>(&decision)) {
        request.answer(std::unexpected(base::Json(reject->text)));
        return;
    }

    auto reply = std::make_shared<Reply>(impl_, std::move(request.answer), request.command);
    WebviewRef webview{this, request.window_label, request.webview_label};
    if (auto* to_plugin = std::get_if<admission::ToPlugin>(&decision)) {
        Plugin* target = nullptr;
        for (auto& plugin : core.plugins) {
            if (plugin->name() == to_plugin->plugin) {
                target = plugin.get();
                break;
            }
        }
        bool handled = false;
        if (target) {
            handled = target->extend_api(
                to_plugin->command,
                CommandRequest{InvokeMessage{std::move(webview), to_plugin->command, std::move(request.payload)},
                               reply->responder(), std::move(to_plugin->grants)});
        }
        reply->dispatch_returned(handled, to_plugin->command);
        return;
    }
    auto& to_app = std::get<admission::ToApp>(decision);
    bool handled = false;
    if (core.invoke_handler) {
        handled = core.invoke_handler(
            CommandRequest{InvokeMessage{std::move(webview), request.command, std::move(request.payload)},
                           reply->responder(), std::move(to_app.grants)});
    }
    reply->dispatch_returned(handled, request.command);
}

// ---- Impl ----

void AppHandle::Impl::fail(const platform::FatalError& error) {
    if (!pending_fatal) pending_fatal = error;
    backend().quit(platform::kFatalExitCode);
}

void AppHandle::Impl::deliver(RunEventKind kind) {
    if (run_handler) run_handler(*self, RunEvent{kind});
}

void AppHandle::Impl::loop_ready() {
    guarded([&] {
        if (setup_hook) {
            auto result = setup_hook(*self);
            if (!result)
                platform::fatal(
                    fmt::format("Failed to setup app: error encountered during setup hook: {}", result.error()));
        }
        deliver(RunEventKind::Ready);
    });
}

void AppHandle::Impl::page_request(PageRequest request) {
    if (in_flight) {
        held_requests.push_back(std::move(request));
        return;
    }
    // Counting the free memory walks the heap's free lists, microseconds on every call: only a request
    // of at least 1 MiB of text can leave the 16 MiB behind that are worth handing back (its values
    // take at most 7 times its size), so smaller ones, when the back-end tells their size, skip it.
    const bool large = !request.text_length || *request.text_length >= kLargeRequestText;
    guarded([&] { self->handle_page_request(std::move(request)); });
    // A large request's values are gone by now, unless a task still holds them.
    if (large) platform::release_free_memory(platform::kHeldFreeMemory);
}

void AppHandle::Impl::land(const std::shared_ptr<OffLoop>& flight) {
    if (flight->landed) return;
    flight->landed = true;
    if (in_flight == flight) in_flight.reset();
    InvokeResponse result = std::unexpected(base::Json("the command ended without an answer"));
    {
        std::lock_guard lock(flight->mutex);
        if (flight->result) result = std::move(*flight->result);
    }
    flight->responder.respond(std::move(result));
    // One by one: a request handled here may send the next command off the loop.
    while (!in_flight && !held_requests.empty()) {
        PageRequest next = std::move(held_requests.front());
        held_requests.pop_front();
        self->handle_page_request(std::move(next));
    }
}

void AppHandle::Impl::settle_in_flight() {
    while (auto flight = in_flight) {
        {
            std::unique_lock lock(flight->mutex);
            flight->done.wait(lock, [&] { return flight->result.has_value(); });
        }
        land(flight);
    }
}

bool AppHandle::Impl::download_allowed(const DownloadStart& start) {
    bool allowed = false;
    guarded([&] { allowed = shell::download_allowed(start, self->own_server_check()); });
    return allowed;
}

bool AppHandle::Impl::foreign_frame(const std::string& frame_address) {
    bool foreign = true;
    guarded([&] { foreign = shell::foreign_frame(frame_address, self->own_server_check()); });
    return foreign;
}

std::optional<std::string> AppHandle::Impl::asset(const std::string& path) {
    const auto& assets = self->context_->assets;
    return assets ? assets->get(path) : std::nullopt;
}

void AppHandle::Impl::window_event(const std::string& label, WindowEventKind kind) {
    if (loop_ended) return;
    guarded([&] {
        deliver(RunEventKind::WindowEvent);
        if (kind == WindowEventKind::Destroyed && windows.erase(label) > 0 && windows.empty()) quit_requested();
    });
}

void AppHandle::Impl::quit_requested() {
    if (loop_ended) return;
    quit_source.request_stop();
    guarded([&] {
        // The command in flight ends at the stop; it and what waited behind it are answered in order.
        settle_in_flight();
        deliver(RunEventKind::ExitRequested);
        backend().quit(0);
    });
}

std::string AppHandle::Impl::app_identifier() const { return self->context_->config.identifier; }

std::string AppHandle::Impl::request_key() const { return self->request_key_; }

void AppHandle::Impl::quit_signalled() {
    quit_source.request_stop();
    std::weak_ptr<Impl> weak = weak_from_this();
    backend().post([weak] {
        if (auto core = weak.lock()) core->quit_requested();
    });
}

void AppHandle::Impl::display_lost() {
    loop_ended = true;
    quit_source.request_stop();
    platform::print_stderr("Lost the connection to the display: the servers are stopped and the launcher ends");
    if (!exit_delivered) {
        exit_delivered = true;
        guarded([&] { deliver(RunEventKind::Exit); });
    }
    if (pending_fatal) platform::report_fatal(*pending_fatal);
    std::fflush(nullptr);
    platform::exit_process(pending_fatal ? platform::kFatalExitCode : kDisplayLostExitCode);
}

std::expected<WindowRef, std::string> AppHandle::Impl::create_window(WindowAttributes attributes) {
    if (windows.contains(attributes.label))
        return std::unexpected(fmt::format("a window with the label `{}` already exists", attributes.label));
    const AppContext& context = *self->context_;
    WebviewSetup setup;
    if (context.config.global_page_api) {
        if (context.page_api_scripts) setup.page_scripts = *context.page_api_scripts;
        for (const auto& plugin : plugins)
            if (std::string_view script = plugin->page_script(); !script.empty()) setup.page_scripts.push_back(script);
    }
    setup.bridge_script = bridge::bridge_script(self->request_key_);
    setup.icon = context.default_window_icon;
    TARNWICK_TRY(backend().create_window(attributes, setup));
    windows.insert(attributes.label);
    return WindowRef{attributes.label};
}

void AppHandle::Impl::send_channel_message(const std::string& webview_label, std::uint32_t channel_id,
                                           const base::Json& message) {
    std::weak_ptr<Impl> weak = weak_from_this();
    // The index is taken and the delivery queued under one lock, so queue order is index order.
    std::lock_guard lock(channels_mutex);
    const std::uint64_t index = channel_next_index[{webview_label, channel_id}]++;
    backend().post([weak, webview_label, channel_id, index, message] {
        if (auto core = weak.lock(); core && !core->loop_ended)
            core->backend().deliver_channel_message(webview_label, channel_id, index, message);
    });
}

int AppHandle::Impl::run(RunEventHandler handler) {
    run_handler = std::move(handler);
    main_thread = std::this_thread::get_id();
    std::weak_ptr<Impl> weak = weak_from_this();
    // Without a watcher (one already runs in this process) the loop still works; only the quit
    // request from the system is not seen.
    std::optional<platform::QuitSignalWatcher> watcher;
    if (auto started = platform::QuitSignalWatcher::start([weak] {
            if (auto core = weak.lock()) core->quit_signalled();
        }))
        watcher.emplace(std::move(*started));
    const int code = backend().run();
    quit_source.request_stop();
    guarded([&] { settle_in_flight(); });
    loop_ended = true;
    // However the loop ended, the tasks still running wind down now. The watcher lives until the
    // servers are stopped: on Windows a console close ends the process as soon as the watcher is released.
    if (!pending_fatal) {
        exit_delivered = true;
        guarded([&] { deliver(RunEventKind::Exit); });
    }
    if (pending_fatal) {
        platform::report_fatal(*pending_fatal);
        self->cleanup_before_exit();
        return platform::kFatalExitCode;
    }
    self->cleanup_before_exit();
    return code;
}

// ---- App ----

void App::run(RunEventHandler handler) {
    const int code = run_return(std::move(handler));
    std::fflush(nullptr);
    // The process ends here: values of the program are not destroyed, threads are not joined.
    platform::exit_process(code);
}

int App::run_return(RunEventHandler handler) { return handle_->impl_->run(std::move(handler)); }

// ---- Builder ----

Builder::Builder() : handle_(std::make_unique<AppHandle>()) {
    handle_->impl_ = std::make_shared<AppHandle::Impl>(*handle_);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    handle_->impl_->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handle_->impl_->invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    handle_->impl_->setup_hook = std::move(hook);
    return *this;
}

Builder& Builder::own_servers(OwnServersHook hook) {
    handle_->impl_->own_servers = std::move(hook);
    return *this;
}

Builder& Builder::on_end(EndHook hook) {
    handle_->impl_->end_hook = std::move(hook);
    return *this;
}

Builder& Builder::backend(std::unique_ptr<Backend> backend) {
    handle_->backend_ = std::move(backend);
    return *this;
}

std::expected<App, std::string> Builder::build(AppContext context) {
    AppHandle& app = *handle_;
    auto& core = *app.impl_;
    if (!context.authority)
        return std::unexpected(std::string("the application context has no access-control authority"));
    app.context_ = std::make_unique<AppContext>(std::move(context));
    app.request_key_ = make_request_key();
    app.args_ = platform::command_line();
    core.main_thread = std::this_thread::get_id();

    std::vector<std::unique_ptr<Plugin>> plugins;
    for (const char* name : kBuiltinPlugins) plugins.push_back(std::make_unique<BuiltinPlugin>(name));
    for (auto& plugin : core.plugins) plugins.push_back(std::move(plugin));
    core.plugins = std::move(plugins);

    const auto& settings = app.context_->config.plugin_settings;
    for (auto& plugin : core.plugins) {
        const std::string name = plugin->name();
        auto it = settings.find(name);
        if (auto ok = plugin->initialize(app, it == settings.end() ? base::Json() : it->second); !ok)
            return std::unexpected(fmt::format("error deserializing 'plugins.{}' configuration: {}", name, ok.error()));
    }

    if (!app.backend_) app.backend_ = make_default_backend();
    TARNWICK_TRY(app.backend_->init(core));

    App built;
    built.handle_ = std::move(handle_);
    return built;
}

}  // namespace tarnwick::shell
