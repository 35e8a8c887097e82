// Times how a page's oversized request is refused in the real web view, and how a large request just
// under the limit is carried, and prints the launcher process's peak memory. The page sends a byte
// payload of N MiB (far over the 16 MiB limit once written as JSON) and then a 15 MiB text.
//   shell_oversize_bench [MiB]      (default 50; needs DISPLAY, e.g. under xvfb-run)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "page_run.hpp"
#include "shell/bridge.hpp"
#include "tests/support/shell_fixture.hpp"

using namespace tarnwick::shell;

namespace {

using tarnwick::base::Json;

// The process's peak resident memory as the kernel reports it ("VmHWM"), or "unknown".
std::string peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return line.substr(line.find_first_not_of(" \t", 6));
    return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    if (!testing::have_display()) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run\n");
        return 2;
    }
    testing::PageServer server(TARNWICK_FIXTURES_DIR "/page_server.py");
    AppContext context = testing::test_context();
    context.page_api_scripts = std::vector<std::string_view>{tarnwick::shell::bridge::page_api_script()};
    Builder builder;
    builder.own_servers([&](AppHandle&, std::uint16_t port) { return port == server.main_port(); });
    builder.invoke_handler([](CommandRequest request) {
        if (request.message.command != "echo") return false;
        request.responder.resolve_json(nullptr);
        return true;
    });
    const std::string url = server.main_url("/oversize?mb=" + std::to_string(mib));
    auto reports = testing::run_page(std::move(builder), std::move(context), server, url, "Tarnwick Oversize",
                                     std::chrono::seconds(300));
    if (!reports || reports->empty()) {
        std::fprintf(stderr, "%s\n", reports ? "the page did not report" : reports.error().c_str());
        return 1;
    }
    const Json report = Json::parse(reports->front());
    std::printf("a %d MiB byte payload: answered in %.0f ms (%s)\n", mib, report["bytes"]["ms"].get<double>(),
                report["bytes"]["answer"].get<std::string>().c_str());
    std::printf("a 15 MiB text: answered in %.0f ms (%s)\n", report["text"]["ms"].get<double>(),
                report["text"]["answer"].get<std::string>().c_str());
    std::printf("launcher peak resident memory: %s\n", peak_memory().c_str());
    return 0;
}
