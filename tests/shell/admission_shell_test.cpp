// The admission cases end to end: posted as page requests to a shell built from the real context,
// answered (or not) through the shell's own request path.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "admission_cases.hpp"
#include "manifest/context_builder.hpp"
#include "tests/support/headless.hpp"

namespace tarnwick::shell {
namespace {

using base::Json;

namespace ac = admission_cases;

constexpr std::array<const char*, 4> kOwnCommands{"spawn_server", "list_servers", "get_binary_path", "kill_server"};

struct Answer {
    bool answered = false;
    InvokeResponse response;
};

TEST(AdmissionThroughShell, every_case_answers_as_the_rule_decides) {
    std::optional<AppContext> context;
    manifest::build_app_context(context, manifest::embedded_assets());

    auto backend = make_headless_backend();
    // The control is taken before the back-end is moved into the builder, because the moved-from
    // pointer can no longer reach it; the page thread uses this copy.
    const auto control = backend->control();
    Builder builder;
    builder.backend(std::move(backend));
    // The own-server check is the same ac::own_server the direct admission test uses, so both
    // tests classify a page's origin the same way.
    builder.own_servers([](AppHandle&, std::uint16_t port) { return ac::own_server(port); });
    // Stands in for the program's dispatcher: it knows exactly the four own commands.
    builder.invoke_handler([](CommandRequest request) {
        const std::string& name = request.message.command;
        if (std::find(kOwnCommands.begin(), kOwnCommands.end(), name) == kOwnCommands.end()) return false;
        request.responder.resolve_json(Json("ran " + name));
        return true;
    });
    auto app = builder.build(std::move(*context));
    ASSERT_TRUE(app.has_value()) << app.error();
    // The key is read from the built handle because each run draws its own; every case derives the
    // key it sends from it with key_in_form.
    const std::string run_key = app->handle().request_key();

    // Requests are posted in the order of kCases, so answers[i] belongs to kCases[i] when the
    // results are checked.
    std::vector<Answer> answers(std::size(ac::kCases));
    // Standard error is captured from before the loop starts, so every log line written for a
    // dropped request is counted below.
    testing::internal::CaptureStderr();
    std::thread page([&] {
        // Nothing is posted until the loop reports it is running.
        control->wait_until_running();
        std::vector<std::future<InvokeResponse>> pending;
        for (const ac::Case& c : ac::kCases) {
            // Every request is posted before any answer is awaited, so all of them are in flight
            // at once.
            pending.push_back(control->post_request(
                HeadlessRequest{c.window, "", c.url, ac::key_in_form(run_key, c.key), c.command, Json::object()}));
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            try {
                // get blocks until the shell answers; a request the shell drops makes get throw
                // future_error, which is recorded as not answered.
                answers[i] = {true, pending[i].get()};
            } catch (const std::future_error&) {
                answers[i] = {false, {}};
            }
        }
        // The quit is requested only after every future has settled, which is what lets run_return
        // below return.
        control->request_quit();
    });
    // run_return runs the loop on the test's own thread and returns only once the page thread's
    // quit is handled.
    const int code = app->run_return([](AppHandle&, RunEvent) {});
    // The page thread is joined before answers is read, since it writes those entries.
    page.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);

    std::size_t drops = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const ac::Case& c = ac::kCases[i];
        const Answer& a = answers[i];
        SCOPED_TRACE(c.name);
        if (c.outcome == ac::Outcome::Drop) {
            ++drops;
            EXPECT_FALSE(a.answered);
            continue;
        }
        ASSERT_TRUE(a.answered);
        switch (c.outcome) {
            case ac::Outcome::Reject:
                ASSERT_FALSE(a.response.has_value());
                EXPECT_EQ(a.response.error(), Json(c.text));
                break;
            case ac::Outcome::ToPlugin:
                // The built-in plug-ins and a plug-in that is not registered have no command bodies.
                ASSERT_FALSE(a.response.has_value());
                EXPECT_EQ(a.response.error(), Json(std::string("Command ") + c.plugin_command + " not found"));
                break;
            case ac::Outcome::ToApp: {
                const bool own =
                    std::find(kOwnCommands.begin(), kOwnCommands.end(), std::string(c.command)) != kOwnCommands.end();
                if (own) {
                    ASSERT_TRUE(a.response.has_value()) << a.response.error();
                    // A resolved answer is JSON text. For list_servers it is the dump of Json("ran
                    // list_servers"), the quoted string "\"ran list_servers\"".
                    EXPECT_EQ(*a.response, Json(std::string("ran ") + c.command).dump());
                } else {
                    ASSERT_FALSE(a.response.has_value());
                    EXPECT_EQ(a.response.error(), Json(std::string("Command ") + c.command + " not found"));
                }
                break;
            }
            case ac::Outcome::Drop: break;
        }
    }
    // One line for each dropped request, none of them showing the run's key in any form.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(drops)) << err;
    // The key is searched for in both its sent form and its upper-case form.
    for (const std::string& secret : {run_key, ac::key_in_form(run_key, ac::KeyForm::UpperCase)}) {
        EXPECT_EQ(err.find(secret), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace tarnwick::shell
