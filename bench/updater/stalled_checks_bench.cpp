// Prints the launcher's threads, descriptors and memory while a page holds many update checks
// against an endpoint that takes connections and never answers, next to the same application with
// no check (the anchor), and how long the quit then takes. Each figure comes from a fresh process;
// the rounds interleave anchor and load, with the machine left idle before each run.
//
// Usage: stalled_checks_bench [checks, default 1000] [rounds, default 3]
// (internally also: stalled_checks_bench --child PORT CHECKS)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "download_test_support.hpp"
#include "shell/worker_pool.hpp"
#include "tests/support/headless.hpp"
#include "updater/plugin.hpp"

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

// A field of /proc/self/status ("Threads", "VmRSS" in KiB, ...).
long status_field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

long open_descriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run: the application, `checks` checks of the mute endpoint, the figures, then the quit.
int child(const std::string& port, std::size_t checks) {
    auto backend = shell::make_headless_backend();
    auto control = backend->control();
    shell::Builder builder;
    builder.plugin(updater::updater_plugin_build());
    builder.own_servers([](shell::AppHandle&, std::uint16_t p) { return p == 8100; });
    base::Json settings = {{"endpoints", {"http://127.0.0.1:" + port + "/tarnwick/latest.json"}},
                           {"pubkey", "k"},
                           {"dangerousInsecureTransportProtocol", true}};
    auto built = builder.backend(std::move(backend)).build(updater::testing::updater_app_context(std::move(settings)));
    if (!built) return 1;
    std::optional<shell::App> app(std::move(*built));
    shell::AppHandle& handle = app->handle();
    double refused_ms = 0, quit_ms = 0;
    long threads = 0, rss = 0, descriptors = 0;
    std::size_t refused = 0;
    Clock::time_point quit_asked;
    std::thread driver([&] {
        control->wait_until_running();
        std::vector<std::future<shell::InvokeResponse>> answers;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < checks; ++i)
            answers.push_back(control->post_request(shell::HeadlessRequest{
                "main", "", "http://localhost:8100/", handle.request_key(), "plugin:updater|check"}));
        // Every check past the cap is answered at once; the others hold their connections.
        for (std::size_t i = std::min(checks, shell::kMaxWorkerThreads); i < checks; ++i)
            refused += answers[i].get().has_value() ? 0 : 1;
        refused_ms = ms_since(start);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        threads = status_field("Threads");
        rss = status_field("VmRSS");
        descriptors = open_descriptors();
        quit_asked = Clock::now();
        handle.exit(0);
    });
    (void)app->run_return(nullptr);
    driver.join();
    app.reset();  // joins the tasks: their requests end with the quit
    quit_ms = ms_since(quit_asked);
    std::printf("%ld %ld %ld %zu %.1f %.1f %ld\n", threads, rss, descriptors, refused, refused_ms, quit_ms,
                status_field("VmHWM"));
    return 0;
}

struct Figures {
    double threads = 0, rss_kib = 0, descriptors = 0, refused = 0, refused_ms = 0, quit_ms = 0, peak_kib = 0;
};

Figures run_child(const std::string& self, const std::string& port, std::size_t checks) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // idle before each run
    Figures f;
    std::FILE* out = ::popen(fmt::format("'{}' --child {} {} 2>/dev/null", self, port, checks).c_str(), "r");
    if (out == nullptr || std::fscanf(out, "%lf %lf %lf %lf %lf %lf %lf", &f.threads, &f.rss_kib, &f.descriptors,
                                      &f.refused, &f.refused_ms, &f.quit_ms, &f.peak_kib) != 7) {
        std::fprintf(stderr, "a run failed\n");
        std::exit(1);
    }
    ::pclose(out);
    return f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], std::stoul(argv[3]));
    const std::size_t checks = argc > 1 ? std::stoul(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;

    // An endpoint that takes connections into its queue and never accepts or answers them.
    std::FILE* endpoint = ::popen(
        "exec python3 -c 'import os, socket, time\n"
        "s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(4096)\n"
        "print(s.getsockname()[1], os.getpid(), flush=True)\n"
        "while os.getppid() != 1: time.sleep(0.2)'",
        "r");
    char port[16] = {};
    long endpoint_pid = 0;
    if (endpoint == nullptr || std::fscanf(endpoint, "%15s %ld", port, &endpoint_pid) != 2) return 1;

    std::vector<Figures> anchor, loaded;
    for (int i = 0; i < rounds; ++i) {
        anchor.push_back(run_child(argv[0], port, 0));
        loaded.push_back(run_child(argv[0], port, checks));
    }
    const auto pick = [](const std::vector<Figures>& runs, double Figures::*field) {
        std::vector<double> values;
        for (const auto& f : runs) values.push_back(f.*field);
        return median(values);
    };
    fmt::print("{} checks of an endpoint that never answers, cap {} threads, {} rounds (medians)\n", checks,
               shell::kMaxWorkerThreads, rounds);
    fmt::print("                       anchor (no check)   {} checks\n", checks);
    fmt::print("threads                {:>17.0f}   {:>10.0f}\n", pick(anchor, &Figures::threads),
               pick(loaded, &Figures::threads));
    fmt::print("descriptors            {:>17.0f}   {:>10.0f}\n", pick(anchor, &Figures::descriptors),
               pick(loaded, &Figures::descriptors));
    fmt::print("resident memory (MiB)  {:>17.1f}   {:>10.1f}\n", pick(anchor, &Figures::rss_kib) / 1024,
               pick(loaded, &Figures::rss_kib) / 1024);
    fmt::print("peak memory (MiB)      {:>17.1f}   {:>10.1f}\n", pick(anchor, &Figures::peak_kib) / 1024,
               pick(loaded, &Figures::peak_kib) / 1024);
    fmt::print("checks refused at once {:>17.0f}   {:>10.0f}  (answered within {:.0f} ms of the first)\n",
               pick(anchor, &Figures::refused), pick(loaded, &Figures::refused), pick(loaded, &Figures::refused_ms));
    fmt::print("quit until joined (ms) {:>17.1f}   {:>10.1f}\n", pick(anchor, &Figures::quit_ms),
               pick(loaded, &Figures::quit_ms));
    (void)std::system(fmt::format("kill {}", endpoint_pid).c_str());
    ::pclose(endpoint);
    return 0;
}
