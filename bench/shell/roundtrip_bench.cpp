// Times the page-to-program round trip of a trivial command in the real web view and prints the median
// and the 99th percentile. The page calls "noop" once after another; the time between two arrivals in
// the program is one whole round trip (answer to the page, the page's next call, its delivery).
//   shell_roundtrip_bench [calls]      (default 1000; needs DISPLAY, e.g. under xvfb-run)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "embedded/page_api_js.hpp"
#include "page_run.hpp"
#include "tests/support/shell_fixture.hpp"

using namespace tarnwick::shell;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    if (!testing::have_display()) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run\n");
        return 2;
    }
    testing::PageServer server(TARNWICK_FIXTURES_DIR "/page_server.py");
    std::vector<Clock::time_point> arrivals;
    arrivals.reserve(static_cast<std::size_t>(calls) + 32);

    AppContext context = testing::test_context();
    context.page_api_scripts = std::vector<std::string_view>{tarnwick::embedded::page_api_js};
    Builder builder;
    builder.own_servers([&](AppHandle&, std::uint16_t port) { return port == server.main_port(); });
    builder.invoke_handler([&](CommandRequest request) {
        if (request.message.command != "noop") return false;
        arrivals.push_back(Clock::now());
        request.responder.resolve_json(nullptr);
        return true;
    });
    const std::string url = server.main_url("/bench?calls=" + std::to_string(calls));
    auto ran = testing::run_page(std::move(builder), std::move(context), server, url, "Tarnwick Bench",
                                 std::chrono::seconds(120));
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().c_str());
        return 1;
    }

    // The first 20 calls warm up; the intervals after them are the measured round trips.
    std::vector<double> micros;
    for (std::size_t i = 21; i < arrivals.size(); ++i)
        micros.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    if (micros.empty()) {
        std::fprintf(stderr, "the page made no calls\n");
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    double sum = 0;
    for (double m : micros) sum += m;
    std::printf(
        "page-to-program round trip of a trivial command, %zu calls: median %.1f us, p99 %.1f us, mean %.1f us, max "
        "%.1f us\n",
        micros.size(), at(0.5), at(0.99), sum / micros.size(), micros.back());
    return 0;
}
