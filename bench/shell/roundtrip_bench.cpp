// Times the page-to-program round trip of a trivial own command (`list_servers`) in the real web view,
// against the bare round trip of shell_bridge_anchor (a message handler with reply, nothing else), in
// one interleaved run: each round runs both sides in a fresh process, the order alternating, with the
// machine left idle before each side. The page times its calls: one after another, then a burst of
// calls all made at once. Prints each side's medians over the rounds and the ratios.
//   shell_roundtrip_bench [rounds, default 5] [calls, default 2000] [burst, default 10000] [idle s, default 3]
// (internally also: shell_roundtrip_bench --ours URL)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "arrivals.hpp"
#include "base/try.hpp"
#include "main/app_state.hpp"
#include "main/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "tests/support/shell_fixture.hpp"
#include "tests/support/webview_fixture.hpp"

using namespace tarnwick::shell;

namespace {

// The calls the page makes to warm up, before the timed ones.
constexpr std::size_t kWarmUpCalls = 200;

// One side's run in a process of its own: the page's report on standard output.
int ours(const std::string& url) {
    std::vector<tarnwick::bench::ArrivalClock::time_point> arrivals;
    arrivals.reserve(1 << 16);
    const auto parsed = tarnwick::base::Url::parse(url);
    const std::uint16_t port = parsed && parsed->port() ? *parsed->port() : 0;
    Builder builder;
    builder.manage(tarnwick::AppState(tarnwick::SidecarManager(tarnwick::SidecarSpec{"/bin/true", {}})));
    builder.own_servers([port](AppHandle&, std::uint16_t p) { return p == port; });
    builder.invoke_handler([&arrivals](CommandRequest request) {
        if (request.message.command != "bench_done") {
            arrivals.push_back(tarnwick::bench::ArrivalClock::now());
            return tarnwick::invoke_handler(std::move(request));
        }
        const auto* args = std::get_if<tarnwick::base::Json>(&request.message.payload);
        const bool has_report = args && args->is_object() && args->contains("report") && (*args)["report"].is_string();
        tarnwick::bench::print_report(has_report ? (*args)["report"].get_ref<const std::string&>().c_str() : "",
                                      arrivals);
        request.responder.resolve_json(nullptr);
        request.message.webview.app->exit(0);
        return true;
    });
    builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(WindowBuilder(app, "main", *parsed).title("Tarnwick Bench").inner_size(400, 300).build());
        return {};
    });
    AppContext context = testing::test_context();
    context.page_api_scripts = std::vector<std::string_view>{tarnwick::shell::bridge::page_api_script()};
    auto app = builder.backend(make_default_backend()).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    return app->run_return(nullptr);
}

struct Round {
    double mean_us = 0, p50_us = 0, p99_us = 0, burst_ms = 0;
    std::size_t answered = 0;
};

// Runs one side and reads the page's report and the arrivals of its `calls` sequential calls: the time
// between two arrivals is one whole round trip (the answer to the page, the page's next call, its
// delivery).
std::optional<Round> run_side(const std::string& command, std::size_t calls) {
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    if (::pclose(out) != 0) return std::nullopt;
    std::istringstream lines(text);
    std::string report_line, arrivals_line;
    std::getline(lines, report_line);
    std::getline(lines, arrivals_line);
    const auto report = tarnwick::base::Json::parse(report_line, nullptr, false);
    if (report.is_discarded() || !report.is_object() || !report.contains("burstMs")) return std::nullopt;
    std::vector<double> arrivals;
    std::istringstream numbers(arrivals_line);
    for (double at; numbers >> at;) arrivals.push_back(at);
    if (arrivals.size() < kWarmUpCalls + calls) return std::nullopt;
    std::vector<double> times;
    for (std::size_t i = kWarmUpCalls + 1; i < kWarmUpCalls + calls; ++i) times.push_back(arrivals[i] - arrivals[i - 1]);
    std::sort(times.begin(), times.end());
    Round round;
    for (double t : times) round.mean_us += t / static_cast<double>(times.size());
    round.p50_us = times[times.size() / 2];
    round.p99_us = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    round.burst_ms = report["burstMs"].get<double>();
    round.answered = report["answered"].get<std::size_t>();
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--ours") return ours(argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int calls = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;
    const int burst = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10000;
    const double idle = argc > 4 ? std::atof(argv[4]) : 3.0;
    if (!testing::have_display()) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run\n");
        return 2;
    }
    testing::PageServer server(TARNWICK_FIXTURES_DIR "/page_server.py");
    const std::string query = fmt::format("/bench?calls={}&burst={}", calls, burst);
    const std::string ours_command = fmt::format("'{}' --ours '{}'", argv[0], server.main_url(query));
    const std::string anchor_command =
        fmt::format("'{}' '{}'", TARNWICK_BRIDGE_ANCHOR, server.main_url(query + "&via=anchor"));

    std::vector<Round> ours_rounds, anchor_rounds;
    const auto side = [&](const std::string& command, std::vector<Round>& into) {
        std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        auto round = run_side(command, static_cast<std::size_t>(calls));
        if (!round) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
        into.push_back(*round);
    };
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            side(ours_command, ours_rounds);
            side(anchor_command, anchor_rounds);
        } else {
            side(anchor_command, anchor_rounds);
            side(ours_command, ours_rounds);
        }
        const Round& o = ours_rounds.back();
        const Round& a = anchor_rounds.back();
        fmt::print(stderr,
                   "round {}: sequential mean ours {:.1f} us, anchor {:.1f} us ({:.2f}); burst ours {:.0f} ms, anchor "
                   "{:.0f} ms ({:.2f}); answered {}/{} and {}/{}\n",
                   i + 1, o.mean_us, a.mean_us, o.mean_us / a.mean_us, o.burst_ms, a.burst_ms,
                   o.burst_ms / a.burst_ms, o.answered, burst, a.answered, burst);
    }

    const auto figure = [](const std::vector<Round>& rs, double Round::*field) {
        std::vector<double> values;
        for (const Round& r : rs) values.push_back(r.*field);
        return median(values);
    };
    const auto ratio = [&](double Round::*field) {
        std::vector<double> values;
        for (std::size_t i = 0; i < ours_rounds.size(); ++i)
            values.push_back(ours_rounds[i].*field / anchor_rounds[i].*field);
        return median(values);
    };
    std::size_t unanswered = 0;
    for (const Round& r : ours_rounds) unanswered += static_cast<std::size_t>(burst) - r.answered;
    fmt::print("page-to-program round trip of list_servers, {} interleaved rounds, {:.0f} s idle before each side; "
               "medians over the rounds\n",
               rounds, idle);
    fmt::print("{:<28}{:>12}{:>12}{:>12}\n", "", "ours", "anchor", "ratio");
    fmt::print("{:<28}{:>12.1f}{:>12.1f}{:>12.2f}\n", fmt::format("sequential mean, us ({})", calls),
               figure(ours_rounds, &Round::mean_us), figure(anchor_rounds, &Round::mean_us), ratio(&Round::mean_us));
    fmt::print("{:<28}{:>12.1f}{:>12.1f}{:>12.2f}\n", "sequential p50, us", figure(ours_rounds, &Round::p50_us),
               figure(anchor_rounds, &Round::p50_us), ratio(&Round::p50_us));
    fmt::print("{:<28}{:>12.1f}{:>12.1f}{:>12.2f}\n", "sequential p99, us", figure(ours_rounds, &Round::p99_us),
               figure(anchor_rounds, &Round::p99_us), ratio(&Round::p99_us));
    fmt::print("{:<28}{:>12.1f}{:>12.1f}{:>12.2f}\n", fmt::format("burst of {}, ms", burst),
               figure(ours_rounds, &Round::burst_ms), figure(anchor_rounds, &Round::burst_ms), ratio(&Round::burst_ms));
    fmt::print("calls of ours left unanswered in the bursts: {}\n", unanswered);
    return 0;
}
