#pragma once
// A small application context and a headless application for the shell's own tests.
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "tests/support/headless.hpp"

namespace tarnwick::shell {
// Shows an answer in test failures as "ok <json text>" or "error <json>".
inline void PrintTo(const InvokeResponse& response, std::ostream* out) {
    *out << (response ? "ok " + *response : "error " + response.error().dump());
}
}  // namespace tarnwick::shell

namespace tarnwick::shell::testing {

inline constexpr const char* kLocalPage = "http://localhost:8100/index.html";
inline constexpr const char* kLoopbackPage = "http://127.0.0.1:8100/";
// The tests' application runs one server of its own, on port 8100.
inline bool own_test_server(AppHandle&, std::uint16_t port) { return port == 8100; }

// Grants for local pages in every window: the built-in "window" plug-in's `title` and every command of
// the test plug-ins "probe" and "missing" (no plug-in of that name exists).
inline AppContext test_context(base::Json plugin_settings = base::Json::object()) {
    AccessGrants grants;
    auto local_grant = [] {
        CommandGrant grant{ExecutionContextLocal{}, {}, {}, std::nullopt};
        grant.window_patterns.push_back(*base::GlobPattern::compile("*"));
        return grant;
    };
    for (const char* key : {"plugin:window|title", "plugin:probe|echo", "plugin:probe|later", "plugin:probe|progress",
                            "plugin:probe|silent", "plugin:probe|drop", "plugin:probe|slow", "plugin:missing|anything"})
        grants.allowed[key].push_back(local_grant());
    AppContext context;
    context.config.product_name = "Probe";
    context.config.identifier = "org.tarnwick.probe";
    context.config.frontend_location = *base::Url::parse("http://localhost:8100/");
    context.config.global_page_api = true;
    for (auto& [name, value] : plugin_settings.items()) context.config.plugin_settings[name] = value;
    context.authority = shell_authority_new({}, std::move(grants));
    return context;
}

// A built headless application whose loop runs on a thread of its own; the test talks to it through
// the control and ends it with quit().
class RunningApp {
public:
    explicit RunningApp(Builder builder, RunEventHandler handler = nullptr) {
        auto backend = make_headless_backend();
        control_ = backend->control();
        auto built = builder.backend(std::move(backend)).own_servers(own_test_server).build(test_context());
        if (!built) throw std::runtime_error(built.error());
        app_ = std::make_unique<App>(std::move(*built));
        loop_ = std::thread([this, handler = std::move(handler)] { code_.set_value(app_->run_return(handler)); });
        control_->wait_until_running();
    }
    ~RunningApp() {
        if (loop_.joinable()) quit(0);
    }
    HeadlessControl& control() { return *control_; }
    AppHandle& handle() { return app_->handle(); }

    // Posts a request with the run's key from the given page.
    std::future<InvokeResponse> call(std::string command, base::Json args = base::Json::object(),
                                     std::string url = kLocalPage) {
        return control_->post_request(
            HeadlessRequest{"main", "", std::move(url), handle().request_key(), std::move(command), std::move(args)});
    }
    int quit(int code) {
        handle().exit(code);
        return join();
    }
    // Waits until the loop has ended by itself; returns its code.
    int join() {
        if (loop_.joinable()) loop_.join();
        return code_future_.get();
    }

private:
    std::shared_ptr<HeadlessControl> control_;
    std::unique_ptr<App> app_;
    std::promise<int> code_;
    std::shared_future<int> code_future_ = code_.get_future().share();
    std::thread loop_;
};

}  // namespace tarnwick::shell::testing
