// A headless application with the update checker, for a test that starts it under a process limit
// leaving room for only a few threads:
//   updater_thread_limit_child ENDPOINT_URL
// It sends ten checks of that endpoint and then the program's own command "ping", writes each answer
// as one line in the order sent ("ok <json>" or "error <json>"), ends the loop once the checks that
// run have ended, and writes "exit <code>" with the loop's exit code, which is also its own.
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "download_test_support.hpp"
#include "tests/support/headless.hpp"
#include "updater/plugin.hpp"

using namespace tarnwick;

namespace {

std::string text_of(std::future<shell::InvokeResponse>& answer) {
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
    try {
        auto response = answer.get();
        return response ? "ok " + *response : "error " + response.error().dump();
    } catch (const std::future_error&) {
        return "dropped";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto backend = shell::make_headless_backend();
    auto control = backend->control();
    shell::Builder builder;
    builder.plugin(updater::updater_plugin_build());
    builder.own_servers([](shell::AppHandle&, std::uint16_t port) { return port == 8100; });
    builder.invoke_handler([](shell::CommandRequest request) {
        if (request.message.command != "ping") return false;
        request.responder.resolve_json("pong");
        return true;
    });
    base::Json settings = {{"endpoints", {argv[1]}}, {"pubkey", "k"}, {"dangerousInsecureTransportProtocol", true}};
    auto app = builder.backend(std::move(backend)).build(updater::testing::updater_app_context(std::move(settings)));
    if (!app) return 2;
    shell::AppHandle& handle = app->handle();

    std::thread driver([&] {
        control->wait_until_running();
        const auto request = [&](std::string command) {
            return control->post_request(
                shell::HeadlessRequest{"main", "", "http://localhost:8100/", handle.request_key(), std::move(command)});
        };
        std::vector<std::future<shell::InvokeResponse>> answers;
        for (int i = 0; i < 10; ++i) answers.push_back(request("plugin:updater|check"));
        answers.push_back(request("ping"));
        for (auto& answer : answers) std::printf("%s\n", text_of(answer).c_str());
        std::fflush(stdout);
        handle.exit(0);
    });
    const int code = app->run_return(nullptr);
    driver.join();
    std::printf("exit %d\n", code);
    return code;
}
