// A test build of the launcher with the headless back-end, never shipped. The whole start-up road runs
// as in the program. Once the window exists, a stand-in for its page calls the four commands as that
// page and writes each answer as one JSON line ({"command", "ok", "value"}) to the file that
// TARNWICK_TEST_PAGE_LOG names, then the line "done". With TARNWICK_TEST_PAGE_CLOSE=1 it then closes
// the window, which ends the run as a person closing it does; otherwise the launcher runs until it is
// stopped from outside.
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "base/json.hpp"
#include "main/startup.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "tests/support/headless.hpp"

namespace {

using namespace tarnwick;

base::Json call(shell::HeadlessControl& control, const std::string& url, const std::string& command,
                base::Json args = base::Json::object()) {
    shell::HeadlessRequest request;
    request.url = url;
    request.command = command;
    request.payload = std::move(args);
    request.run_key = true;
    const shell::InvokeResponse answer = control.post_request(std::move(request)).get();
    return base::Json{{"command", command},
                      {"ok", answer.has_value()},
                      {"value", answer ? base::Json::parse(*answer) : answer.error()}};
}

void run_page(shell::HeadlessControl& control);

// A run that ends while the page waits drops its request; the page then simply ends.
void stand_in_page(std::shared_ptr<shell::HeadlessControl> control) {
    try {
        run_page(*control);
    } catch (const std::future_error&) {
    }
}

void run_page(shell::HeadlessControl& control) {
    control.wait_until_running();
    const auto windows = control.windows();
    const auto log_name = platform::env_var_os("TARNWICK_TEST_PAGE_LOG");
    if (windows.empty() || !log_name) return;
    const std::string url = windows.front().url.as_str();
    std::ofstream log(platform::path_from_utf8(*log_name), std::ios::app);
    const auto write = [&](const base::Json& line) { log << line.dump() << std::endl; };

    const base::Json spawned = call(control, url, "spawn_server", {{"character", "Ada"}});
    write(spawned);
    write(call(control, url, "list_servers"));
    write(call(control, url, "get_binary_path"));
    if (spawned["ok"].get<bool>()) write(call(control, url, "kill_server", {{"port", spawned["value"]["port"]}}));
    write(call(control, url, "list_servers"));
    log << "done" << std::endl;
    if (platform::env_var_os("TARNWICK_TEST_PAGE_CLOSE") == "1") control.close_window("main");
}

}  // namespace

int main() {
    auto backend = shell::make_headless_backend();
    std::thread(stand_in_page, backend->control()).detach();
    return run_launcher(std::move(backend));
}
