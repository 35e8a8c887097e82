// The program's start-up hook, page commands and shutdown inside the real shell core (headless
// back-end, real application context) with real fixture servers on ports of the test's own.
#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/commands.hpp"
#include "main/dispatcher.hpp"
#include "main/own_servers.hpp"
#include "main/run_event.hpp"
#include "main/setup_hook.hpp"
#include "main/size_rule.hpp"
#include "manifest/context_builder.hpp"
#include "platform/fatal.hpp"
#include "platform/process.hpp"
#include "tests/support/headless.hpp"
#include "tests/support/sidecar_fixture.hpp"

namespace tarnwick {
namespace {

using base::Json;
using shell::InvokeResponse;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// Builds the application context from the embedded assets the way the program does;
// build_app_context fills the optional, and its value is moved out.
shell::AppContext real_context() {
    std::optional<shell::AppContext> context;
    manifest::build_app_context(context, manifest::embedded_assets());
    return std::move(*context);
}

// The message expected when a server exits before it is ready, with its port and exit code filled
// in; for port 8100 and code 2 it begins "tarnwick-server on port 8100 exited during startup (exit
// code: 2)".
std::string exited_text(std::uint16_t port, int code) {
    return "tarnwick-server on port " + std::to_string(port) +
           " exited during startup (exit code: " + std::to_string(code) +
           "). This usually means the sidecar rejected an argument or failed to import; run " +
           testing::fixture_program().string() + " directly to see the error (INSTALL.md shows how).";
}

// The program's shell as main configures it (dispatcher, optional state and hook, run-event handler),
// on the headless back-end, its loop on a thread of its own.
class Launcher {
public:
    struct Options {
        std::vector<std::string> behaviour;  // the fixture server's options
        bool manage_state = true;
        bool hook = true;
        std::optional<shell::Monitor> monitor;
        std::optional<std::string> window_fatal;  // the window build raises this fatal error
        bool wait_for_start = true;               // return only once the start-up hook has returned
    };

    explicit Launcher(Options options) {
        // The fixture server options begin with "--report-dir" and the reports_ path, so each
        // server writes a <port>.json report that pid_on and the argv checks read.
        SidecarSpec spec = testing::fixture_spec(with_report(options.behaviour));
        shell::Builder builder;
        auto backend = shell::make_headless_backend();
        // The control handle is kept before the back-end is moved into the builder, because the
        // test drives windows, requests and quitting through it afterwards.
        control_ = backend->control();
        // Monitor and window failure are set on the back-end before build(), so they already apply
        // to the main window the start-up hook opens.
        if (options.monitor) control_->set_monitor(*options.monitor);
        if (options.window_fatal) control_->fail_next_window_fatally(*options.window_fatal);
        builder.backend(std::move(backend));
        if (options.manage_state) builder.manage(AppState(SidecarManager(std::move(spec), testing::free_range(12))));
        builder.invoke_handler(invoke_handler);
        // Without the state no server of ours runs; the page then stands in for the first one's page.
        if (options.manage_state) {
            builder.own_servers(own_server_runs);
        } else {
            builder.own_servers([](shell::AppHandle&, std::uint16_t port) { return port == kFirstPort; });
        }
        if (options.hook) builder.setup(setup_main_window);
        builder.on_end(stop_servers_at_end);
        auto built = builder.build(real_context());
        // A failed build throws its error text, which fails the test constructing the Launcher
        // before any thread starts.
        if (!built) throw std::runtime_error(built.error());
        app_ = std::make_unique<shell::App>(std::move(*built));
        ::testing::internal::CaptureStderr();
        loop_ = std::thread([this] {
            // run_return's exit code goes into code_, which join() reads after the thread has
            // ended.
            code_.set_value(app_->run_return([this](shell::AppHandle& app, shell::RunEvent event) {
                // exchange(false) raises the fatal error only once, at the first event after
                // fail_at_next_event().
                if (fatal_at_next_event_.exchange(false)) platform::fatal(kEventFatal);
                on_run_event(app, event);
            }));
        });
        // With wait_for_start off, the constructor returns at once and page_url_ stays empty.
        if (!options.wait_for_start) return;
        control_->wait_until_running();
        // The page URL uses the registry's first port. With no state, or no recorded port, it
        // falls back to kFirstPort, the port that the no-state own_servers check accepts.
        const std::uint16_t port = options.manage_state ? first_port() : 0;
        page_url_ = "http://127.0.0.1:" + std::to_string(port ? port : kFirstPort) + "/";
    }
    // A std::thread destroyed while joinable ends the program, so a test that stops early still
    // quits the loop here.
    ~Launcher() {
        if (loop_.joinable()) quit();
    }

    shell::AppHandle& handle() { return app_->handle(); }
    shell::HeadlessControl& control() { return *control_; }
    AppState& state() { return handle().state<AppState>(); }
    const TempDir& reports() const { return reports_; }

    // The first server's port, from the registry.
    std::uint16_t first_port() {
        auto ports = state().manager.lock()->ports();
        // 0 when no server is recorded.
        return ports.empty() ? 0 : ports.front();
    }
    std::int64_t pid_on(std::uint16_t port) {
        // The pid comes from the <port>.json report that the fixture server wrote under reports_.
        return testing::read_report(reports_ / (std::to_string(port) + ".json"))["pid"].get<std::int64_t>();
    }

    // A page call from the window's own page (http://127.0.0.1:<first port>/) with the run's key.
    InvokeResponse call(const std::string& command, shell::Payload payload = Json::object()) {
        // Blocks until the loop has answered.
        return post(command, std::move(payload)).get();
    }
    std::future<InvokeResponse> post(const std::string& command, shell::Payload payload = Json::object()) {
        // The request comes from window "main", with page_url_ as its page and the run's request
        // key, so the command's ACL check sees the window's own page.
        return control_->post_request(
            shell::HeadlessRequest{"main", "", page_url_, handle().request_key(), command, std::move(payload)});
    }
    // Runs a task on the loop thread and waits for it.
    template <class F>
    auto on_loop(F task) {
        std::packaged_task<std::invoke_result_t<F>()> packaged(std::move(task));
        auto result = packaged.get_future();
        // The posted lambda refers to packaged on this stack; result.get() waits until the loop
        // has run it, so packaged is still alive when it is called.
        control_->post([&packaged] { packaged(); });
        return result.get();
    }

    // The next run event raises a fatal error with kEventFatal, as a failure on the main thread would.
    void fail_at_next_event() { fatal_at_next_event_ = true; }
    static constexpr const char* kEventFatal = "failed to spawn thread: Resource temporarily unavailable";

    // Ends the loop as the window system would; the loop's code and what reached standard error.
    std::pair<int, std::string> quit() {
        control_->request_quit();
        return join();
    }
    // Between join() and quit(), only one call may be made per Launcher: the thread can be joined
    // once and code_'s future taken once. The destructor skips quitting once the thread is joined.
    std::pair<int, std::string> join() {
        loop_.join();
        // The thread is joined first so that code_ is set and the loop's output is complete before
        // the capture ends.
        return {code_.get_future().get(), ::testing::internal::GetCapturedStderr()};
    }

private:
    std::vector<std::string> with_report(std::vector<std::string> behaviour) const {
        behaviour.insert(behaviour.begin(), {"--report-dir", reports_.path().string()});
        return behaviour;
    }

    // Holds the fixture servers' reports for the Launcher's lifetime; as the first member it is
    // destroyed last, after the loop has been quit in the destructor body.
    TempDir reports_;
    std::string page_url_;
    // Atomic because the test thread sets it and the loop thread clears it.
    std::atomic<bool> fatal_at_next_event_{false};
    std::shared_ptr<shell::HeadlessControl> control_;
    std::unique_ptr<shell::App> app_;
    std::promise<int> code_;
    std::thread loop_;
};

// ok() gives the answer text, or "error: " plus the error's JSON. err() gives the error string, or
// "ok: " plus the answer. Either way, a wrong outcome still shows in a string comparison.
std::string ok(const InvokeResponse& r) { return r ? *r : "error: " + r.error().dump(); }
std::string err(const InvokeResponse& r) { return r ? "ok: " + *r : r.error().get<std::string>(); }

TEST(start_up_hook, starts_the_first_server_and_opens_the_main_window_on_it) {
    shell::Monitor monitor = shell::HeadlessControl::default_monitor();
    // The window's expected size is 0.92 of each work-area side: 1366 × 0.92 = 1256.72 and 728 ×
    // 0.92 = 669.76.
    monitor.work_area_size = {1366, 728};
    Launcher::Options options;
    options.monitor = monitor;
    Launcher launcher(options);
    const std::uint16_t port = launcher.first_port();
    ASSERT_NE(port, 0);

    const auto windows = launcher.control().windows();
    ASSERT_EQ(windows.size(), 1u);
    const shell::WindowAttributes& w = windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url.as_str(), "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(w.title, "Tarnwick");
    ASSERT_TRUE(w.inner_size && w.min_inner_size);
    EXPECT_EQ(w.inner_size->width, 1256.72);  // fractional sizes reach the builder as they are
    EXPECT_EQ(w.inner_size->height, 669.76);
    EXPECT_EQ(w.min_inner_size->width, 900.0);
    EXPECT_EQ(w.min_inner_size->height, 560.0);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.visible && w.focused && w.decorations && w.closable);
    EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top);
    // The window's own page may call commands, and the registry then holds just the first server.
    EXPECT_EQ(ok(launcher.call("list_servers")), "[" + std::to_string(port) + "]");

    const auto [code, text] = launcher.quit();
    EXPECT_EQ(code, 0);
    const std::string p = std::to_string(port);
    // The server is reported ready before its window is created, each message on its own line.
    EXPECT_THAT(text, HasSubstr("UI server ready on port " + p + "\nWindow created for http://127.0.0.1:" + p + "\n"));
}

TEST(start_up_hook, a_first_server_that_exits_ends_start_up_with_its_text_and_no_window) {
    Launcher::Options options;
    // The fixture server exits with code 2 during start-up, so the run ends with code 101 and the
    // exited_text message.
    options.behaviour = {"--exit", "2"};
    Launcher launcher(options);
    const auto [code, text] = launcher.join();
    EXPECT_EQ(code, 101);
    // The failed server is no longer recorded, so its port is recovered as the last one handed
    // out.
    const std::uint16_t port = launcher.state().manager.lock()->next_port() - 1;
    EXPECT_THAT(text, HasSubstr("Failed to setup app: error encountered during setup hook: " + exited_text(port, 2)));
    // The failed start-up forgets the server it started.
    EXPECT_TRUE(launcher.state().manager.lock()->ports().empty());
    EXPECT_THAT(text, Not(HasSubstr("UI server ready")));
    EXPECT_TRUE(launcher.control().windows().empty());
}

TEST(start_up_hook, a_window_that_cannot_be_built_leaves_no_server_behind) {
    Launcher launcher(Launcher::Options{});
    const std::uint16_t first = launcher.first_port();
    // A second run of the hook starts a second server, which answers; its window "main" exists already.
    const auto result = launcher.on_loop([&] { return setup_main_window(launcher.handle()); });
    EXPECT_EQ(result, std::unexpected(std::string("a window with the label `main` already exists")));
    EXPECT_THAT(launcher.state().manager.lock()->ports(), ::testing::ElementsAre(first));
    const std::uint16_t second = launcher.state().manager.lock()->next_port() - 1;
    EXPECT_GT(second, first);
    // The second server is stopped once its window fails to build, and the registry keeps only the
    // first.
    EXPECT_FALSE(testing::process_alive(launcher.pid_on(second)));
    // Its readiness line was printed before the window build failed.
    EXPECT_THAT(launcher.quit().second, HasSubstr("UI server ready on port " + std::to_string(second) + "\n"));
}

TEST(start_up_hook, a_fatal_error_after_the_start_stops_the_first_server) {
    Launcher::Options options;
    // The window build raises this fatal error after the first server is ready.
    options.window_fatal = "the window system went away";
    Launcher launcher(options);
    const auto [code, text] = launcher.join();
    EXPECT_EQ(code, 101);
    EXPECT_THAT(text, HasSubstr("\nthe window system went away\n"));
    const std::uint16_t port = launcher.state().manager.lock()->next_port() - 1;
    EXPECT_THAT(text, HasSubstr("UI server ready on port " + std::to_string(port) + "\n"));
    EXPECT_FALSE(testing::process_alive(launcher.pid_on(port)));
    EXPECT_TRUE(launcher.state().manager.lock()->ports().empty());
    // Stopping the servers after the fatal error leaves the registry lock usable.
    EXPECT_FALSE(launcher.state().manager.is_poisoned());
}

TEST(start_up_hook, a_quit_request_during_the_first_wait_ends_the_run_cleanly_at_once) {
    Launcher::Options options;
    // The fixture server never becomes ready, so the first wait runs until the quit request.
    options.behaviour = {"--never-listen"};
    options.wait_for_start = false;
    Launcher launcher(options);
    // The wait holds the lock only for its exit checks; the server is recorded while it runs.
    ASSERT_TRUE(testing::wait_until([&] { return launcher.first_port() != 0; }));
    const std::int64_t pid = launcher.pid_on(launcher.first_port());
    launcher.control().request_quit();
    const auto [code, text] = launcher.join();
    // A quit during the wait is not a start-up failure: the code is 0 and no failure message
    // appears.
    EXPECT_EQ(code, 0) << text;
    EXPECT_THAT(text, Not(HasSubstr("Failed to setup app")));
    EXPECT_THAT(text, Not(HasSubstr("UI server ready")));
    EXPECT_TRUE(launcher.control().windows().empty());
    EXPECT_FALSE(testing::process_alive(pid));
    EXPECT_TRUE(launcher.state().manager.lock()->ports().empty());
}

TEST(page_commands, answer_with_compact_json_and_change_the_registry) {
    Launcher launcher(Launcher::Options{});
    const std::uint16_t first = launcher.first_port();

    const InvokeResponse plain = launcher.call("spawn_server");
    ASSERT_TRUE(plain) << err(plain);
    const auto a = Json::parse(*plain)["port"].get<std::uint16_t>();
    EXPECT_EQ(*plain, R"({"port":)" + std::to_string(a) + R"(,"url":"http://localhost:)" + std::to_string(a) + R"("})");
    EXPECT_GT(a, first);

    // The character reaches the server as one argument, exactly; an empty one still counts.
    struct CharacterCase {
        Json args;
        std::vector<std::string> tail;
    };
    // A missing, null or unrelated character adds no -c option. An empty string adds "-c" and "".
    // Text with quotes, spaces and $ arrives unchanged as one argument, neither split nor
    // expanded.
    const CharacterCase cases[] = {
        {Json::object(), {}},
        {{{"character", nullptr}}, {}},
        {{{"unrelated", 1}}, {}},
        {{{"character", ""}}, {"-c", ""}},
        {{{"character", "-c --port 1 \"$HOME\""}}, {"-c", "-c --port 1 \"$HOME\""}},
    };
    for (const CharacterCase& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const InvokeResponse answer = launcher.call("spawn_server", c.args);
        ASSERT_TRUE(answer) << err(answer);
        const auto port = Json::parse(*answer)["port"].get<std::uint16_t>();
        const Json argv = testing::read_report(launcher.reports() / (std::to_string(port) + ".json"))["argv"];
        std::vector<std::string> expected{"--port", std::to_string(port)};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // Only the last entries of the server's argv are compared, as many as expected holds:
        // "--port", the port and any -c pair.
        const std::vector<std::string> got(argv.end() - static_cast<std::ptrdiff_t>(expected.size()), argv.end());
        EXPECT_EQ(got, expected);
    }

    EXPECT_EQ(ok(launcher.call("get_binary_path")), Json(testing::fixture_program().string()).dump());
    const std::int64_t pid_a = launcher.pid_on(a);
    // kill_server answers null for a running server, again for the same port once it is gone, and
    // for port 0, which was never recorded.
    EXPECT_EQ(ok(launcher.call("kill_server", Json{{"port", a}})), "null");
    EXPECT_FALSE(testing::process_alive(pid_a));
    EXPECT_EQ(ok(launcher.call("kill_server", Json{{"port", a}})), "null");
    EXPECT_EQ(ok(launcher.call("kill_server", Json{{"port", 0}})), "null");
    auto listed = Json::parse(ok(launcher.call("list_servers"))).get<std::vector<std::uint16_t>>();
    // The first server plus one per character case, with a already removed: 1 + 5 = 6.
    EXPECT_EQ(listed.size(), 1 + std::size(cases));
    EXPECT_THAT(listed, Not(::testing::Contains(a)));

    for (std::uint16_t port : listed)
        if (port != first) launcher.call("kill_server", Json{{"port", port}});
    EXPECT_EQ(ok(launcher.call("list_servers")), "[" + std::to_string(first) + "]");
    // Once its own server is stopped, the window's page is no page of ours: nothing more is answered.
    EXPECT_EQ(ok(launcher.call("kill_server", Json{{"port", first}})), "null");
    EXPECT_EQ(err(launcher.call("list_servers")), "Command list_servers not allowed by ACL");
}

TEST(page_commands, bad_arguments_and_unknown_names_are_answered_without_touching_the_state) {
    // No state at all: an argument error is still reported first, then the missing state.
    Launcher::Options options;
    options.manage_state = false;
    options.hook = false;
    Launcher launcher(options);
    // Argument errors name the argument and the command, followed by the parser's message.
    const std::string port_prefix = "invalid args `port` for command `kill_server`: ";
    const std::string char_prefix = "invalid args `character` for command `spawn_server`: ";
    const std::string missing =
        "state not managed for field `state` on command `{}`. You must call `.manage()` "
        "before using this command";
    // Fills the command name into the {} of the missing-state text.
    auto missing_for = [&](const std::string& command) {
        std::string text = missing;
        text.replace(text.find("{}"), 2, command);
        return text;
    };
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    // Keys are case-sensitive ("Port" counts as missing), and an array carries no keys. A string,
    // a value above 65535 and a fraction are refused for a u16, and a bytes payload has no key to
    // read. Only well-formed arguments reach the missing-state error. list_servers takes only the
    // state, as its direct call below shows, so even a bytes payload reaches that error. Command
    // names must match exactly, including case and trailing spaces.
    const std::tuple<const char*, shell::Payload, std::string> cases[] = {
        {"kill_server", Json::object(), port_prefix + "command kill_server missing required key port"},
        {"kill_server", Json{{"Port", 8100}}, port_prefix + "command kill_server missing required key port"},
        {"kill_server", Json::array({8100}), port_prefix + "command kill_server missing required key port"},
        {"kill_server", Json{{"port", "8100"}}, port_prefix + "invalid type: string \"8100\", expected u16"},
        {"kill_server", Json{{"port", 65536}}, port_prefix + "invalid value: integer `65536`, expected u16"},
        {"kill_server", Json{{"port", 8100.5}}, port_prefix + "invalid type: floating point `8100.5`, expected u16"},
        {"kill_server", bytes,
         port_prefix + "command kill_server expected a value for key port but the IPC call used a bytes payload"},
        {"spawn_server", Json{{"character", 5}}, char_prefix + "invalid type: integer `5`, expected a string"},
        {"spawn_server", bytes,
         char_prefix + "command spawn_server expected a value for key character but the IPC call used a bytes payload"},
        {"kill_server", Json{{"port", 8100}}, missing_for("kill_server")},
        {"spawn_server", Json{{"character", "Ada"}}, missing_for("spawn_server")},
        {"list_servers", bytes, missing_for("list_servers")},
        {"get_binary_path", Json::object(), missing_for("get_binary_path")},
        {"Kill_server", Json::object(), "Command Kill_server not found"},
        {"get_binary_path ", Json::object(), "Command get_binary_path  not found"},
        {"list", Json::object(), "Command list not found"},
    };
    for (const auto& [command, payload, text] : cases) {
        SCOPED_TRACE(std::string(command) + " " + text);
        EXPECT_EQ(err(launcher.call(command, payload)), text);
    }
}

TEST(page_commands, each_name_runs_its_own_body_and_a_name_of_no_command_runs_none) {
    Launcher launcher(Launcher::Options{});
    const std::uint16_t first = launcher.first_port();
    // Every call names this server's port: only kill_server may stop it.
    const auto target = Json::parse(ok(launcher.call("spawn_server")))["port"].get<std::uint16_t>();
    const std::int64_t pid = launcher.pid_on(target);
    // Commands that take no arguments ignore the extra ones, and unknown names run nothing, so the
    // target stays alive through every case.
    const Json args{{"port", target}};
    const std::string listed = Json(launcher.state().manager.lock()->ports()).dump();
    ASSERT_THAT(Json::parse(listed), ::testing::UnorderedElementsAre(first, target));
    const std::pair<const char*, std::string> cases[] = {
        {"list_servers", listed},
        {"get_binary_path", Json(testing::fixture_program().string()).dump()},
        {"stop_server", "error: Command stop_server not found"},
        {"kill", "error: Command kill not found"},
        {"kill_servers", "error: Command kill_servers not found"},
        {"KILL_SERVER", "error: Command KILL_SERVER not found"},
    };
    for (const auto& [command, answer] : cases) {
        SCOPED_TRACE(command);
        const InvokeResponse got = launcher.call(command, args);
        // Builds the same "error: " form as the table for refused calls.
        EXPECT_EQ(got ? *got : "error: " + err(got), answer);
        EXPECT_TRUE(testing::process_alive(pid));
    }
    // The registry is unchanged after all the calls.
    EXPECT_EQ(ok(launcher.call("list_servers")), listed);
    EXPECT_EQ(ok(launcher.call("kill_server", args)), "null");
    EXPECT_FALSE(testing::process_alive(pid));
}

TEST(page_commands, a_poisoned_lock_fails_every_command_and_exit_still_stops_every_server) {
    TempDir dir;
    Launcher::Options options;
    options.behaviour = {"--grandchild", (dir / "grandchild").string()};
    auto launcher = std::make_unique<Launcher>(options);
    const std::uint16_t first = launcher->first_port();
    const auto grandchild = testing::wait_for_file(dir / "grandchild");
    ASSERT_TRUE(grandchild);
    const std::vector<std::int64_t> pids{launcher->pid_on(first), std::stoll(*grandchild)};
    // Both the first server and its grandchild are registered with the cleanup helper before the
    // lock is poisoned.
    testing::FailureCleanup cleanup;
    for (auto pid : pids) cleanup.add(pid);
    try {
        // The guard is destroyed while the exception unwinds; the check after the catch shows that
        // this leaves the lock poisoned.
        auto guard = launcher->state().manager.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(launcher->state().manager.is_poisoned());

    const std::pair<const char*, Json> calls[] = {{"spawn_server", Json::object()},
                                                  {"list_servers", Json::object()},
                                                  {"get_binary_path", Json::object()},
                                                  {"kill_server", Json{{"port", first}}}};
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        // Every command, whatever its arguments, answers with the same poisoned-lock error.
        EXPECT_EQ(err(launcher->call(command, args)), "poisoned lock: another task failed inside");
    }
    // The start-up hook answers the same.
    auto hook = launcher->on_loop([&] { return setup_main_window(launcher->handle()); });
    EXPECT_EQ(hook, std::unexpected(std::string("poisoned lock: another task failed inside")));

    // The registry behind the lock may not be whole: the servers are found without it.
    EXPECT_EQ(launcher->quit().first, 0);
    // The first server and the grandchild it started are both gone after quit.
    for (auto pid : pids) EXPECT_FALSE(testing::process_alive(pid)) << pid;
}

// The loop ends on a fatal error (such as a task's thread that cannot be created) with no Exit event;
// the servers and what they started are still stopped before the process would end.
TEST(shutdown, a_fatal_error_that_ends_the_loop_still_stops_every_server_first) {
    TempDir dir;
    Launcher::Options options;
    options.behaviour = {"--grandchild", (dir / "grandchild").string()};
    Launcher launcher(options);
    // The pids collected are the first server, its grandchild, a spawned server and that server's
    // grandchild.
    std::vector<std::int64_t> pids{launcher.pid_on(launcher.first_port())};
    const auto take_grandchild = [&] {
        const auto grandchild = testing::wait_for_file(dir / "grandchild");
        ASSERT_TRUE(grandchild);
        pids.push_back(std::stoll(*grandchild));
        // Removing the file lets the next wait see only the grandchild of the next server.
        std::filesystem::remove(dir / "grandchild");
    };
    take_grandchild();
    const auto spawned = launcher.call("spawn_server");
    ASSERT_TRUE(spawned) << spawned.error().dump();
    pids.push_back(launcher.pid_on(Json::parse(*spawned)["port"].get<std::uint16_t>()));
    take_grandchild();
    testing::FailureCleanup cleanup;
    for (auto pid : pids) cleanup.add(pid);

    launcher.fail_at_next_event();
    // Closing the window produces the run event that raises the fatal error.
    launcher.control().close_window("main");
    const auto [code, text] = launcher.join();
    // The fatal error ends the loop with code 101 and its message on standard error.
    EXPECT_EQ(code, 101);
    EXPECT_THAT(text, HasSubstr("\nfailed to spawn thread: Resource temporarily unavailable\n"));
    for (auto pid : pids) EXPECT_FALSE(testing::process_alive(pid)) << pid;
}

TEST(shutdown, exit_stops_every_recorded_server_and_other_events_stop_none) {
    Launcher launcher(Launcher::Options{});
    launcher.call("spawn_server");
    launcher.call("spawn_server", Json{{"character", "Ada"}});
    const auto ports = launcher.state().manager.lock()->ports();
    // The first server and the two spawned ones.
    ASSERT_EQ(ports.size(), 3u);
    std::vector<std::int64_t> pids;
    for (std::uint16_t port : ports) pids.push_back(launcher.pid_on(port));

    for (auto kind : {shell::RunEventKind::Ready, shell::RunEventKind::WindowEvent, shell::RunEventKind::ExitRequested,
                      shell::RunEventKind::MainEventsCleared}) {
        // Each event kind goes through on_run_event on the loop thread, as the shell would deliver
        // it.
        launcher.on_loop([&] { on_run_event(launcher.handle(), {kind}); });
    }
    for (std::int64_t pid : pids) EXPECT_TRUE(testing::process_alive(pid));

    EXPECT_EQ(launcher.quit().first, 0);
    for (std::int64_t pid : pids) EXPECT_FALSE(testing::process_alive(pid));
    // Exit also empties the registry.
    EXPECT_TRUE(launcher.state().manager.lock()->ports().empty());
}

TEST(shutdown, a_quit_request_ends_a_readiness_wait_and_refuses_the_queued_commands) {
    Launcher::Options options;
    options.behaviour = {"--hang-with-character"};
    Launcher launcher(options);
    const std::uint16_t first = launcher.first_port();
    // This spawn, with a character, is left in its readiness wait, and the posts after it are
    // queued behind it.
    auto waiting = launcher.post("spawn_server", Json{{"character", "slow"}});
    std::vector<std::future<InvokeResponse>> queued;
    for (int i = 0; i < 3; ++i) queued.push_back(launcher.post("spawn_server", Json{{"character", "queued"}}));
    queued.push_back(launcher.post("list_servers"));
    // The waiting server is recorded while its wait runs, so the registry reaches two ports.
    ASSERT_TRUE(testing::wait_until([&] { return launcher.state().manager.lock()->ports().size() == 2; }));
    const std::uint16_t port = launcher.state().manager.lock()->next_port() - 1;
    ASSERT_NE(port, first);
    const std::int64_t pids[] = {launcher.pid_on(first), launcher.pid_on(port)};

    launcher.control().request_quit();
    // Well before the wait's own limit: it ends at the quit request.
    EXPECT_EQ(err(waiting.get()),
              "Server on port " + std::to_string(port) + " was not waited for: the application is quitting");
    // AnyOf matches either refusal text, because the queued spawn and list calls are refused the
    // same way.
    for (auto& answer : queued) {
        const auto response = answer.get();
        EXPECT_THAT(err(response),
                    ::testing::AnyOf("Command spawn_server was not run: the application is quitting",
                                     "Command list_servers was not run: the application is quitting"));
    }
    EXPECT_EQ(launcher.join().first, 0);
    // The next port advanced only for the waiting server, so no queued spawn took one.
    EXPECT_EQ(launcher.state().manager.lock()->next_port(), port + 1) << "no queued server was started";
    for (auto pid : pids) EXPECT_FALSE(testing::process_alive(pid));
}

TEST(shutdown, exit_also_stops_a_daemon_that_a_server_detached) {
    // As a subreaper, this process receives orphaned descendants, so a detached daemon is
    // re-parented to it rather than to init.
    platform::become_subreaper();  // as main does
    TempDir dir;
    Launcher::Options options;
    // The fixture server starts a daemon whose pid is written to the given file.
    options.behaviour = {"--daemon", (dir / "daemon").string()};
    Launcher launcher(options);
    const auto daemon = testing::wait_for_file(dir / "daemon");
    ASSERT_TRUE(daemon);
    const std::int64_t pid = std::stoll(*daemon);
    testing::FailureCleanup cleanup;
    cleanup.add(pid);
    // Stopping its server cannot reach it: it left the server's tree and group.
    launcher.call("kill_server", Json{{"port", launcher.first_port()}});
    EXPECT_TRUE(testing::process_alive(pid));
    // Exit still reaches it, though stopping its server did not.
    EXPECT_EQ(launcher.quit().first, 0);
    EXPECT_FALSE(testing::process_alive(pid));
}

// The children of this process that have exited and are not reaped.
std::vector<std::int64_t> zombie_children() {
    std::vector<std::int64_t> zombies;
    // /proc/self links to this process's pid, so its text is the value to compare with each
    // entry's parent field.
    const std::string self = std::filesystem::read_symlink("/proc/self").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries without a readable stat file, such as plain /proc files, are skipped. The
        // process name in parentheses may hold spaces or ')', so the fields are read after the
        // last ')'.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state, ppid;
        // After the name come the state, where Z marks a zombie, and then the parent pid.
        if (rest >> state >> ppid && state == "Z" && ppid == self)
            zombies.push_back(std::stoll(entry.path().filename().string()));
    }
    return zombies;
}

// Start-and-stop cycles of servers that each leave a daemon (and a child in their group) behind:
// kill_server also stops the daemon that it can tell to be that server's, and what the servers leave
// re-parented to the launcher is reaped within 1 s instead of piling up as zombies until the end.
TEST(command_bodies, kill_server_stops_a_servers_daemon_and_leaves_no_zombie) {
    platform::become_subreaper();  // as main does
    platform::AdoptedReaper reaper;
    // Two daemon behaviours, each run through the same cycles with its own Launcher.
    const char* daemons[] = {"--daemon-unreaped", "--daemon-leaving-group"};
    for (const char* daemon : daemons) {
        SCOPED_TRACE(daemon);
        TempDir dir;
        Launcher::Options options;
        options.behaviour = {daemon, (dir / "daemon").string(), "--grandchild", (dir / "grandchild").string()};
        Launcher launcher(options);
        testing::FailureCleanup cleanup;
        // Waits for a pid file, removes it so the next wait sees a fresh one, registers the pid
        // for cleanup and returns it. It returns 0 if the file never appeared, which the ASSERT_GT
        // calls catch.
        const auto take = [&](const char* name) -> std::int64_t {
            const auto text = testing::wait_for_file(dir / name);
            if (!text) return 0;
            std::filesystem::remove(dir / name);
            cleanup.add(std::stoll(*text));
            return std::stoll(*text);
        };
        // The first server's own, which stay until the end (the page's server is never stopped).
        ASSERT_GT(take("daemon"), 0);
        ASSERT_GT(take("grandchild"), 0);
        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE(cycle);
            const auto spawned = launcher.call("spawn_server");
            ASSERT_TRUE(spawned) << spawned.error().dump();
            const auto port = Json::parse(*spawned)["port"].get<std::uint16_t>();
            const std::vector<std::int64_t> left{take("daemon"), take("grandchild")};
            ASSERT_GT(left[0], 0);
            ASSERT_GT(left[1], 0);
            // Long enough for a daemon to leave the group it was first seen in.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ASSERT_TRUE(launcher.call("kill_server", Json{{"port", port}}));
            // kill_server has stopped both the daemon and the grandchild this server left.
            for (auto pid : left) EXPECT_FALSE(testing::process_alive(pid)) << pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // A second later, no exited child of this process is left unreaped.
            EXPECT_THAT(zombie_children(), ::testing::IsEmpty());
        }
        EXPECT_EQ(launcher.quit().first, 0);
    }
}

TEST(command_bodies, a_server_that_exits_during_its_wait_is_reported_and_stays_recorded) {
    // Calls the command bodies directly on an AppState, without the shell; the fixture exits with
    // code 3 during its wait.
    AppState state(SidecarManager(testing::fixture_spec({"--exit", "3"}), testing::free_range(4)));
    const auto spawned = spawn_server(std::string("Ada"), state);
    ASSERT_FALSE(spawned);
    const auto ports = list_servers(state);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports->size(), 1u);
    // The server stays recorded after failing, so its port gives the expected message.
    EXPECT_EQ(spawned.error(), exited_text(ports->front(), 3));
    // kill_server succeeds on it, and the registry is then empty.
    EXPECT_TRUE(kill_server(ports->front(), state));
    EXPECT_EQ(list_servers(state), std::vector<std::uint16_t>{});
}

}  // namespace
}  // namespace tarnwick
