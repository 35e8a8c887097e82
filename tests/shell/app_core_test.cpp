// The shell core under the headless back-end: state, run events, the start-up hook, admission and
// dispatch outcomes, responders, resources and channels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/try.hpp"
#include "probe_plugin.hpp"
#include "shell/app.hpp"
#include "shell/app_impl.hpp"
#include "tests/support/headless.hpp"
#include "tests/support/shell_fixture.hpp"

namespace tarnwick::shell::testing {
namespace {

using base::Json;
using base::Url;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Counter is managed in the state test; NeverManaged is never passed to manage, so asking for it
// triggers the fatal error.
struct Counter {
    int value = 0;
};
struct NeverManaged {};

// Records the events a run delivers, safe to read from the test thread.
class EventLog {
public:
    // The handler captures this, so the EventLog must outlive the run that calls it.
    RunEventHandler handler() {
        return [this](AppHandle&, RunEvent event) { add(name_of(event.kind)); };
    }
    void add(std::string entry) {
        // The lock is needed because events are added on the loop thread while the test thread
        // reads them.
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        // The entries are copied out under the lock so the caller never sees a vector that is
        // still being filled.
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    static std::string name_of(RunEventKind kind) {
        switch (kind) {
            case RunEventKind::Ready: return "Ready";
            case RunEventKind::WindowEvent: return "WindowEvent";
            case RunEventKind::WebviewEvent: return "WebviewEvent";
            case RunEventKind::ExitRequested: return "ExitRequested";
            case RunEventKind::MainEventsCleared: return "MainEventsCleared";
            case RunEventKind::Exit: return "Exit";
        }
        // This is reached only for a value outside the named enumerators.
        return "?";
    }
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

Url page_url() { return *Url::parse("http://127.0.0.1:8100"); }

TEST(StateManager, a_type_is_managed_once_and_a_missing_type_is_a_fatal_error_naming_it) {
    StateManager states;
    // A second manage of the same type returns false and keeps the first value, so get still sees
    // 1.
    EXPECT_TRUE(states.manage(Counter{1}));
    EXPECT_FALSE(states.manage(Counter{2}));
    EXPECT_EQ(states.get<Counter>().value, 1);
    try {
        states.get<NeverManaged>();
        FAIL() << "no fatal error";
    } catch (const platform::FatalError& error) {
        // The message names the full type, including the anonymous namespace, as the fatal error
        // reports it.
        EXPECT_STREQ(
            error.what(),
            "state() called before manage() for tarnwick::shell::testing::(anonymous namespace)::NeverManaged");
    }
}

TEST(RunEvents, the_hook_runs_once_then_ready_and_exit_comes_last_after_a_quit_request) {
    EventLog log;
    Builder builder;
    builder.setup([&](AppHandle&) -> std::expected<void, std::string> {
        log.add("hook");
        return {};
    });
    RunningApp app(std::move(builder), log.handler());
    app.control().request_quit();
    EXPECT_EQ(app.join(), 0);
    // The setup hook runs before Ready, and a quit request produces ExitRequested before Exit.
    EXPECT_THAT(log.entries(), ElementsAre("hook", "Ready", "ExitRequested", "Exit"));
}

TEST(RunEvents, closing_the_last_window_ends_the_loop_with_code_zero) {
    EventLog log;
    Builder builder;
    builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(WindowBuilder(app, "main", page_url()).build());
        return {};
    });
    RunningApp app(std::move(builder), log.handler());
    app.control().close_window("main");
    EXPECT_EQ(app.join(), 0);
    // Closing the only window delivers two window events and then ends the loop by itself, with no
    // quit request.
    EXPECT_THAT(log.entries(), ElementsAre("Ready", "WindowEvent", "WindowEvent", "ExitRequested", "Exit"));
    EXPECT_TRUE(app.control().open_windows().empty());
}

TEST(RunEvents, exit_ends_the_loop_with_its_code_and_exit_is_delivered) {
    EventLog log;
    RunningApp app(Builder{}, log.handler());
    EXPECT_EQ(app.quit(7), 7);
    // An explicit exit skips ExitRequested: only Ready and Exit are seen, and the code passed in
    // comes back from the run.
    EXPECT_THAT(log.entries(), ElementsAre("Ready", "Exit"));
}

// Builds and runs a headless app on this thread, with the page requests posted before its loop starts;
// returns the code and what reached standard error.
std::pair<int, std::string> run_to_end(Builder builder, EventLog& log, std::vector<HeadlessRequest> requests = {}) {
    auto backend = make_headless_backend();
    // The control is taken before the back-end is moved into the builder.
    auto control = backend->control();
    auto app = builder.backend(std::move(backend)).build(test_context());
    if (!app) throw std::runtime_error(app.error());
    // The requests are queued before the loop starts and their futures are thrown away, so only
    // the run's outcome and standard error matter.
    for (auto& request : requests) (void)control->post_request(std::move(request));
    ::testing::internal::CaptureStderr();
    const int code = app->run_return(log.handler());
    return {code, ::testing::internal::GetCapturedStderr()};
}

TEST(RunEvents, a_failed_hook_ends_the_run_with_101_and_no_ready_or_exit) {
    EventLog log;
    Builder builder;
    builder.setup([](AppHandle&) -> std::expected<void, std::string> { return std::unexpected("no free port"); });
    auto [code, err] = run_to_end(std::move(builder), log);
    EXPECT_EQ(code, 101);
    // When the hook fails the run ends with 101 and this text, before Ready is delivered, so the
    // log stays empty.
    EXPECT_THAT(err, HasSubstr("\nFailed to setup app: error encountered during setup hook: no free port\n"));
    EXPECT_TRUE(log.entries().empty());
}

TEST(RunEvents, a_fatal_error_in_a_command_ends_the_run_with_101_and_no_exit) {
    EventLog log;
    Builder builder;
    builder.own_servers(own_test_server);
    builder.invoke_handler([](CommandRequest request) {
        // Asking for state that was never managed raises the fatal error inside the command.
        request.message.webview.app->state<NeverManaged>();
        return true;
    });
    HeadlessRequest boom{"main", "main", kLocalPage, "", "boom", Json::object(), true};
    auto [code, err] = run_to_end(std::move(builder), log, {std::move(boom)});
    EXPECT_EQ(code, 101);
    EXPECT_THAT(err, HasSubstr("state() called before manage() for"));
    // After the fatal error Ready has already been delivered but Exit never is, and the code is
    // 101.
    EXPECT_THAT(log.entries(), ElementsAre("Ready"));
}

TEST(Responder, answers_once_and_a_second_answer_is_fatal) {
    std::vector<InvokeResponse> answers;
    InvokeResponder responder([&](InvokeResponse r) { answers.push_back(std::move(r)); });
    // After the move only moved answers; the moved-from responder's destruction adds nothing,
    // which is why exactly one answer is recorded.
    InvokeResponder moved = std::move(responder);
    moved.resolve_json(Json{{"a", 1}});
    try {
        // A second answer on a used responder raises FatalError("resolver consumed") and the first
        // answer stands.
        moved.reject("again");
        FAIL() << "no fatal error";
    } catch (const platform::FatalError& error) {
        EXPECT_STREQ(error.what(), "resolver consumed");
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value(), R"({"a":1})");
}

TEST(Responder, a_responder_dropped_unanswered_rejects_the_call) {
    std::vector<InvokeResponse> answers;
    {
        // Leaving this scope without an answer makes the responder reject the call with
        // kUnansweredText.
        InvokeResponder responder([&](InvokeResponse r) { answers.push_back(std::move(r)); });
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error(), Json(InvokeResponder::kUnansweredText));
}

struct DispatchCase {
    const char* name;
    const char* command;
    Json args;
    const char* url;
    InvokeResponse expected;
};

TEST(Dispatch, every_request_gets_the_answer_of_its_receiver_or_the_shells_rejection) {
    Builder builder;
    builder.plugin(std::make_unique<ProbePlugin>());
    builder.invoke_handler([](CommandRequest request) {
        if (request.message.command == "greet") {
            request.responder.resolve_json("hi");
            return true;
        }
        if (request.message.command == "bad_json") {
            request.responder.respond(std::string("{not json"));
            return true;
        }
        return false;
    });
    RunningApp app(std::move(builder));
    const auto err = [](const char* text) { return InvokeResponse(std::unexpected(Json(text))); };
    const DispatchCase cases[] = {
        {"own command from the window's loopback page", "greet", Json::object(), kLoopbackPage, R"("hi")"},
        {"own command from the local page", "greet", Json::object(), kLocalPage, R"("hi")"},
        {"own command from a remote site", "greet", Json::object(), "https://example.com/",
         err("Command greet not allowed by ACL")},
        {"unknown own command", "greet ", Json::object(), kLoopbackPage, err("Command greet  not found")},
        {"empty name", "", Json::object(), kLoopbackPage, err("Command  not found")},
        {"built-in plug-in without bodies", "plugin:window|title", Json::object(), kLocalPage,
         err("Command title not found")},
        {"plug-in command from a remote page", "plugin:window|title", Json::object(), kLoopbackPage,
         err("Command plugin:window|title not allowed by ACL")},
        {"granted command of a plug-in that does not exist", "plugin:missing|anything", Json::object(), kLocalPage,
         err("Command anything not found")},
        {"plug-in answers at once", "plugin:probe|echo", Json{{"x", 1}}, kLocalPage, R"({"x":1})"},
        {"plug-in answers later from a worker", "plugin:probe|later", Json::object(), kLocalPage, R"("later")"},
        {"plug-in does not handle the name", "plugin:probe|silent", Json::object(), kLocalPage,
         err("Command silent not found")},
        {"plug-in drops the call", "plugin:probe|drop", Json::object(), kLocalPage,
         err("Command plugin:probe|drop ended without an answer")},
        {"answer that is not JSON", "bad_json", Json::object(), kLoopbackPage,
         err("the answer of command bad_json is not valid JSON")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = app.call(c.command, c.args, c.url);
        // The wait is bounded so that a missing answer fails the case instead of hanging the test.
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get(), c.expected);
    }
}

TEST(Dispatch, an_application_released_while_a_task_still_answers_waits_for_the_task) {
    std::future<InvokeResponse> answer;
    auto trace = std::make_shared<SlowTaskTrace>();
    {
        Builder builder;
        builder.plugin(std::make_unique<ProbePlugin>(nullptr, trace));
        RunningApp app(std::move(builder));
        answer = app.call("plugin:probe|slow");
        // The quit comes only after the task has started, so the app is released while the task is
        // still running.
        ASSERT_EQ(trace->started.get_future().wait_for(10s), std::future_status::ready);
        app.quit(0);
    }
    // Leaving the scope destroys the app; finished being true shows that destruction waited for
    // the slow task.
    EXPECT_TRUE(trace->finished) << "the application was released before its task ended";
    // The loop had ended, so the late answer found no page to go to.
    EXPECT_THROW(answer.get(), std::future_error);
}

// A back-end without a loop that keeps the core it is given, so that the test can hold the core as a
// worker answering a request does for a moment: the handle is then not the core's last holder.
class CoreKeeper final : public Backend {
public:
    // The reference points at the test's own pointer, so init writes the core straight into the
    // test's variable.
    explicit CoreKeeper(AppHandle::Impl*& core) : core_(core) {}
    std::expected<void, std::string> init(BackendHost& host) override {
        // dynamic_cast on a reference throws std::bad_cast if the host given is not the core.
        core_ = &dynamic_cast<AppHandle::Impl&>(host);
        return {};
    }
    // run returns at once, so the loop never runs with this back-end.
    int run() override { return 0; }
    void quit(int) override {}
    void post(std::move_only_function<void()>) override {}
    std::expected<std::optional<Monitor>, std::string> primary_monitor() override { return std::nullopt; }
    std::expected<void, std::string> create_window(const WindowAttributes&, const WebviewSetup&) override { return {}; }
    void deliver_channel_message(const std::string&, std::uint32_t, std::uint64_t, const Json&) override {}
    void destroy_windows() override {}

private:
    AppHandle::Impl*& core_;
};

// The core's worker pool also joins when the core goes, but the core outlives the handle while another
// thread holds it; the handle's tasks must not run on past the handle they use.
TEST(Dispatch, a_released_handle_waits_for_its_tasks_while_something_else_still_holds_the_core) {
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::shared_ptr<AppHandle::Impl> second_holder;
    {
        AppHandle::Impl* core = nullptr;
        Builder builder;
        auto app = builder.backend(std::make_unique<CoreKeeper>(core)).build(test_context());
        ASSERT_TRUE(app) << app.error();
        ASSERT_NE(core, nullptr);
        // second_holder keeps the core alive after the handle is released, so that release alone
        // does not end the core.
        second_holder = core->shared_from_this();
        ASSERT_TRUE(app->handle().spawn_task([&] {
            started.set_value();
            // The 200 ms sleep keeps the task running well after the scope below is left.
            std::this_thread::sleep_for(200ms);
            finished = true;
        }));
        ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    }
    // finished can only be true here if releasing the handle waited for its task, since the core
    // itself was still held.
    EXPECT_TRUE(finished) << "the handle was released before its task ended";
    // Dropping the test's hold lets the core go only after the check above.
    second_holder.reset();
}

TEST(Dispatch, a_request_without_the_runs_key_is_dropped_with_one_line_and_no_answer) {
    bool reached = false;
    Builder builder;
    builder.invoke_handler([&](CommandRequest request) {
        reached = true;
        request.responder.resolve_json(nullptr);
        return true;
    });
    RunningApp app(std::move(builder));
    ::testing::internal::CaptureStderr();
    // forged-key is not the run's key, so admission drops the request before the handler is
    // reached.
    auto answer = app.control().post_request(HeadlessRequest{"main", "", kLoopbackPage, "forged-key", "greet"});
    // wait returns once the shell gives up the request without an answer, and get then throws
    // future_error.
    answer.wait();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THROW(answer.get(), std::future_error);
    EXPECT_FALSE(reached);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // The single log line must not contain the run's real key.
    EXPECT_THAT(err, ::testing::Not(HasSubstr(app.handle().request_key())));
}

TEST(Channel, progress_messages_reach_the_page_in_order_before_the_answer) {
    Builder builder;
    builder.plugin(std::make_unique<ProbePlugin>());
    RunningApp app(std::move(builder));
    // The page API's channel form {"__tarnwickChannel": 3} in the arguments becomes channel 3, on
    // which the probe sends progress.
    auto answer = app.call("plugin:probe|progress", Json{{"onProgress", Json::object({{"__tarnwickChannel", 3}})}});
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const auto got = answer.get();
    EXPECT_EQ(got, R"("finished")") << (got ? *got : got.error().dump());
    const auto messages = app.control().channel_messages();
    // All 50 messages reach the page before the answer, each with its index and step equal to its
    // position, so they arrive in order.
    ASSERT_EQ(messages.size(), 50u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].webview_label, "main");
        EXPECT_EQ(messages[i].channel_id, 3u);
        EXPECT_EQ(messages[i].index, i);
        EXPECT_EQ(messages[i].message, (Json{{"step", i}}));
    }
}

TEST(Channel, only_the_page_apis_channel_form_is_read_as_a_channel) {
    // Only an object with the single __tarnwickChannel key and an id from 0 to 4294967295 is a
    // channel. Plain numbers, text, −1, 4294967296 and extra keys are all refused.
    const std::pair<const char*, Json> values[] = {
        {"number", Json(3)},
        {"text", Json("3")},
        {"negative id", Json{{"__tarnwickChannel", -1}}},
        {"id above 32 bits", Json{{"__tarnwickChannel", 4294967296ull}}},
        {"extra key", Json{{"__tarnwickChannel", 1}, {"other", 2}}},
    };
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Channel::from_json(value, {}));
    }
    // 4294967295 is the largest id that fits in 32 bits and is still accepted.
    auto channel = Channel::from_json(Json{{"__tarnwickChannel", 4294967295u}}, {});
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->id(), 4294967295u);
}

TEST(Plugins, each_plugin_gets_its_own_settings_or_null_and_a_refusal_ends_the_build) {
    Json seen;
    {
        Builder builder;
        builder.plugin(std::make_unique<ProbePlugin>(&seen)).backend(make_headless_backend());
        ASSERT_TRUE(builder.build(test_context()));
        // A plug-in with no entry under its name in the config receives null.
        EXPECT_TRUE(seen.is_null());
    }
    {
        Builder builder;
        builder.plugin(std::make_unique<ProbePlugin>(&seen)).backend(make_headless_backend());
        ASSERT_TRUE(builder.build(test_context(Json{{"probe", {{"level", 2}}}})));
        EXPECT_EQ(seen, (Json{{"level", 2}}));
    }
    Builder builder;
    builder.plugin(std::make_unique<ProbePlugin>()).backend(make_headless_backend());
    // The probe refuses this config, and the builder prefixes the plug-in's text with the config
    // path plugins.probe.
    auto built = builder.build(test_context(Json{{"probe", {{"fail", "missing field `pubkey`"}}}}));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "error deserializing 'plugins.probe' configuration: missing field `pubkey`");
}

TEST(Resources, ids_are_per_table_typed_and_never_reused) {
    RunningApp app(Builder{});
    ResourceTable& main = app.handle().resources("main");
    // Tables are looked up per webview label: the same label gives the same table and another
    // label gives a different one.
    EXPECT_NE(&main, &app.handle().resources("other"));
    EXPECT_EQ(&main, &app.handle().resources("main"));
    const auto first = main.add(std::make_shared<int>(41));
    const auto second = main.add(std::make_shared<std::string>("text"));
    EXPECT_NE(first, second);
    EXPECT_EQ(*main.get<int>(first), 41);
    // A lookup with the wrong type returns null rather than the stored entry.
    EXPECT_EQ(main.get<std::string>(first), nullptr);  // another type
    EXPECT_TRUE(main.remove(first));
    // Removing an id works once; the second removal of the same id returns false.
    EXPECT_FALSE(main.remove(first));
    EXPECT_EQ(main.get<int>(first), nullptr);
    const auto third = main.add(std::make_shared<int>(1));
    // An id freed by remove is not handed out again.
    EXPECT_NE(third, first);
    EXPECT_EQ(invalid_resource_id_text(7), "The resource id 7 is invalid.");
    // After quit the entry added as second is gone, while main is still usable as a table.
    app.quit(0);  // the clean-up after the loop releases every table's entries
    EXPECT_EQ(main.get<std::string>(second), nullptr);
}

TEST(Windows, the_builder_hands_every_attribute_over_and_labels_are_unique) {
    std::expected<WindowRef, std::string> second;
    Builder builder;
    builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(WindowBuilder(app, "main", page_url())
                         .title("Tarnwick")
                         .inner_size(1256.72, 669.76)
                         .min_inner_size(900, 560)
                         .center()
                         .resizable(false)
                         .build());
        // A second window with an existing label is refused and the first window is kept, so only
        // one is recorded.
        second = WindowBuilder(app, "main", page_url()).build();
        return {};
    });
    RunningApp app(std::move(builder));
    const auto windows = app.control().windows();
    ASSERT_EQ(windows.size(), 1u);
    const WindowAttributes& w = windows[0];
    EXPECT_EQ(w.label, "main");
    // The URL is stored in normalized form, with a trailing slash after the host and port.
    EXPECT_EQ(w.url.as_str(), "http://127.0.0.1:8100/");
    EXPECT_EQ(w.title, "Tarnwick");
    ASSERT_TRUE(w.inner_size && w.min_inner_size);
    EXPECT_EQ(w.inner_size->width, 1256.72);
    EXPECT_EQ(w.inner_size->height, 669.76);
    EXPECT_EQ(w.min_inner_size->width, 900);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.resizable);
    // Attributes the builder did not set keep their defaults: visible, focused, decorated and
    // closable.
    EXPECT_TRUE(w.visible && w.focused && w.decorations && w.closable);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a window with the label `main` already exists");
}

TEST(Windows, the_clean_up_from_a_worker_closes_the_windows_on_the_loop_thread_without_exit) {
    EventLog log;
    Builder builder;
    builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(WindowBuilder(app, "main", page_url()).build());
        return {};
    });
    RunningApp app(std::move(builder), log.handler());
    std::promise<void> cleaned;
    ASSERT_TRUE(app.handle().spawn_task([&] {
        // The clean-up runs on a worker, yet the windows are closed on the loop thread and no exit
        // events follow.
        app.handle().cleanup_before_exit();
        cleaned.set_value();
    }));
    ASSERT_EQ(cleaned.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(app.control().open_windows().empty());
    EXPECT_THAT(log.entries(), ElementsAre("Ready"));
}

TEST(Windows, logical_sizes_round_to_the_nearest_physical_pixel) {
    struct Case {
        LogicalSize logical;
        double scale;
        std::uint32_t width, height;
    };
    // Each size is scaled, then rounded to the nearest pixel, then clamped at 0. For example
    // 942.08 × 1.25 = 1177.6 → 1178, and 1177.6000000000001 × 2 = 2355.2 → 2355. A half rounds up,
    // so 0.5 → 1, while 0.49 → 0, and −3 clamps to 0.
    const Case cases[] = {
        {{1256.72, 669.76}, 1.0, 1257, 670},
        {{942.08, 544}, 1.25, 1178, 680},
        {{1177.6000000000001, 644}, 2.0, 2355, 1288},
        {{0.5, 0.49}, 1.0, 1, 0},
        {{-3, 10}, 1.0, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logical.width);
        const auto physical = to_physical(c.logical, c.scale);
        EXPECT_EQ(physical.width, c.width);
        EXPECT_EQ(physical.height, c.height);
    }
}

TEST(Monitor, the_primary_monitor_answer_is_a_monitor_none_or_an_error) {
    RunningApp app(Builder{});
    auto monitor = app.handle().primary_monitor();
    ASSERT_TRUE(monitor && *monitor);
    // The headless back-end reports a 1920 × 1040 work area until the control changes it.
    EXPECT_EQ((*monitor)->work_area_size.width, 1920u);
    EXPECT_EQ((*monitor)->work_area_size.height, 1040u);
    app.control().set_no_monitor();
    auto none = app.handle().primary_monitor();
    ASSERT_TRUE(none);
    // Having no monitor is a success holding an empty optional, which is different from an error.
    EXPECT_FALSE(none->has_value());
    app.control().set_monitor_error("no display");
    EXPECT_EQ(app.handle().primary_monitor().error(), "no display");
}

TEST(Arguments, the_application_knows_the_programs_command_line_program_first) {
    RunningApp app(Builder{});
    const auto& args = app.handle().args();
    ASSERT_FALSE(args.empty());
    // The first argument is the program path, here the test binary itself.
    EXPECT_THAT(args[0], ::testing::EndsWith("shell_core_test"));
}

TEST(RequestKey, each_run_has_its_own_128_bit_key) {
    RunningApp a(Builder{});
    RunningApp b(Builder{});
    // 32 lowercase hex digits at 4 bits each make 128 bits, and two runs draw different keys.
    EXPECT_THAT(a.handle().request_key(), ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(a.handle().request_key(), b.handle().request_key());
}

TEST(Arguments, argument_reading_errors_use_the_shells_texts) {
    const InvokeMessage bytes{{}, "kill_server", std::vector<std::uint8_t>{1, 2}};
    EXPECT_EQ(command_arg_value(bytes, "port").error(),
              "command kill_server expected a value for key port but the IPC call used a bytes payload");
    // A missing key, a key differing only in case (Port), an array and null all count as a missing
    // port, since only an object holding the exact key provides one.
    for (const Json& payload : {Json::object(), Json{{"Port", 1}}, Json::array({1}), Json()}) {
        SCOPED_TRACE(payload.dump());
        EXPECT_EQ(command_arg_value({{}, "kill_server", payload}, "port").error(),
                  "command kill_server missing required key port");
    }
    // A key that is present with a null value is returned as a null value, not reported as
    // missing.
    EXPECT_EQ(command_arg_value({{}, "kill_server", Json{{"port", nullptr}}}, "port").value(), Json());
    EXPECT_EQ(invalid_args_text("kill_server", "port", "invalid type: null, expected u16"),
              "invalid args `port` for command `kill_server`: invalid type: null, expected u16");
}

}  // namespace
}  // namespace tarnwick::shell::testing
