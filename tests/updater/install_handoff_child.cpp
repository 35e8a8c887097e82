// A program that installs an update with the real hand-off and the real end of the process.
//
//   install_handoff_child PACKAGE
//     installs the package file directly. It prints "before-exit" from the before-exit hook. A
//     descriptor it keeps open is named in LEAK_FD for the installer to look for.
//   install_handoff_child --through-shell ENDPOINT PUBKEY
//     runs a headless application with the update checker, the program's state and its end hook,
//     whose run-event handler prints "exit-event"; it starts a fixture server, waits until it answers,
//     announces it as "server <port>" and names its port in SERVER_PORT for the installer; a local page
//     then checks ENDPOINT and calls download_and_install.
// Either way, coming back from the installation is a failure: it prints what came back, exit code 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "download_test_support.hpp"
#include "main/run_event.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"
#include "sidecar/readiness.hpp"
#include "tests/support/headless.hpp"
#include "tests/support/sidecar_fixture.hpp"
#include "tests/support/test_support.hpp"
#include "updater/install.hpp"
#include "updater/plugin.hpp"

namespace {

using tarnwick::base::Json;

int install_directly(const char* program, const char* package_file) {
    std::ifstream in(package_file, std::ios::binary);
    const std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Opened without close-on-exec: the hand-off must still not pass it on.
    std::FILE* kept = std::fopen(package_file, "rb");
    if (kept == nullptr) return 3;
    tarnwick::testing::set_env_var("LEAK_FD", std::to_string(fileno(kept)));

    tarnwick::updater::InstallRequest request{
        .app_name = "Tarnwick",
        .version = "1.2.0",
        .mode = tarnwick::updater::InstallMode::Passive,
        .installer_args = {"/D=C:\\Apps"},
        .program_args = {program, "--open", "My File.txt"},
        .before_exit =
            [] {
                std::printf("before-exit\n");
                std::fflush(stdout);  // ahead of anything the hand-off writes on standard error
            },
    };
    const auto result = tarnwick::updater::install_package(request, package);
    std::printf("returned %s\n", result ? "" : result.error().c_str());
    return 1;
}

int install_through_shell(const std::string& endpoint, const std::string& pubkey) {
    namespace shell = tarnwick::shell;
    auto backend = shell::make_headless_backend();
    auto control = backend->control();
    shell::Builder builder;
    builder.plugin(tarnwick::updater::updater_plugin_build());
    builder.own_servers([](shell::AppHandle&, std::uint16_t port) { return port == 8100; });
    builder.manage(tarnwick::AppState(
        tarnwick::SidecarManager(tarnwick::testing::fixture_spec({}), tarnwick::testing::free_range(8))));
    builder.on_end(tarnwick::stop_servers_at_end);
    const Json settings{{"endpoints", {endpoint}}, {"pubkey", pubkey}, {"dangerousInsecureTransportProtocol", true}};
    auto app = builder.backend(std::move(backend)).build(tarnwick::updater::testing::updater_app_context(settings));
    if (!app) {
        std::printf("build failed: %s\n", app.error().c_str());
        return 1;
    }

    tarnwick::AppState& state = app->handle().state<tarnwick::AppState>();
    const auto port = state.manager.lock()->spawn(std::nullopt);
    if (!port || !tarnwick::wait_for_server(*port, state.manager)) return 1;
    tarnwick::testing::set_env_var("SERVER_PORT", std::to_string(*port));
    std::printf("server %u\n", *port);
    std::fflush(stdout);

    std::thread page([&] {
        control->wait_until_running();
        const auto call = [&](std::string command, Json args) {
            auto answer = control
                              ->post_request(shell::HeadlessRequest{"main", "", "http://localhost:8100/",
                                                                    app->handle().request_key(), std::move(command),
                                                                    std::move(args)})
                              .get();
            return answer ? *answer : "error " + answer.error().dump();
        };
        const auto info = call("plugin:updater|check", Json::object());
        const auto rid = Json::parse(info, nullptr, false).value("rid", 0u);
        const auto answer =
            call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", {{"__tarnwickChannel", 1}}}});
        std::printf("answered %s after %s\n", answer.c_str(), info.c_str());
        std::fflush(stdout);
        std::_Exit(1);
    });
    const int code = app->run_return([&](shell::AppHandle&, shell::RunEvent event) {
        if (event.kind != shell::RunEventKind::Exit) return;
        std::printf("exit-event\n");
    });
    std::printf("loop ended with %d\n", code);
    page.join();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return install_directly(argv[0], argv[1]);
    if (argc == 4 && std::string(argv[1]) == "--through-shell") return install_through_shell(argv[2], argv[3]);
    return 2;
}
