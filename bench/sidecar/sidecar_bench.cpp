// Figures for the server registry on this machine: the port search, spawn-to-ready and the stop.
// The skip lines of the port search go to standard error; run with 2>/dev/null for the figures alone.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/net.hpp"
#include "sidecar/port_search.hpp"
#include "sidecar/readiness.hpp"
#include "tests/support/sidecar_fixture.hpp"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median;
    double max;
};

Figures summary(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

Figures measure(int runs, const std::function<double()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(run());
    return summary(std::move(times));
}

void print(const std::string& what, int runs, Figures f) {
    fmt::print("{:<64} median {:>9.3f} ms   max {:>9.3f} ms   ({} runs)\n", what, f.median, f.max, runs);
}

// One search past 100 ports held by `hold`, up to a failed start on the 101st.
void search_past_taken(const std::string& what,
                       const std::function<std::expected<platform::TcpSocket, std::string>(std::uint16_t)>& hold) {
    const int runs = 20;
    print(what, runs, measure(runs, [&] {
              auto options = testing::free_range(101);
              std::vector<platform::TcpSocket> held;
              for (int i = 0; i < 100; ++i) {
                  if (auto socket = hold(static_cast<std::uint16_t>(options.first_port + i)))
                      held.push_back(std::move(*socket));
              }
              SidecarManager manager(SidecarSpec{"/nonexistent/tarnwick-server", {}}, options);
              const auto start = Clock::now();
              (void)manager.spawn(std::nullopt);
              return ms_since(start);
          }));
}

// A fixture server on a free port, recorded in its own state and ready.
struct ReadyServer {
    explicit ReadyServer(const std::vector<std::string>& behaviour, SidecarOptions options = testing::free_range(1))
        : state(SidecarManager(testing::fixture_spec(behaviour), std::move(options))) {
        auto spawned = state.lock()->spawn(std::nullopt);
        if (spawned && wait_for_server(*spawned, state)) port = *spawned;
    }
    ServerRegistry state;
    std::optional<std::uint16_t> port;
};

// SidecarManager::kill of a ready fixture server with the given behaviour and first stop stage.
Figures kill_time(int runs, const std::vector<std::string>& behaviour,
                  std::function<void(const platform::ChildProcess&)> stop_tree) {
    return measure(runs, [&] {
        auto options = testing::free_range(1);
        options.stop_tree = stop_tree;
        ReadyServer server(behaviour, options);
        if (!server.port) return -1.0;
        const auto start = Clock::now();
        server.state.lock()->kill(*server.port);
        return ms_since(start);
    });
}

// What trusting a ready server adds to its readiness wait (the socket table, the process tree's
// descriptors and the hold on ::1), beside the probe that the wait makes anyway as the anchor. Each
// round starts after a few idle seconds, with fresh servers, as a user's spawn finds the machine.
void trust_cost(const std::string& what, const std::vector<std::string>& behaviour) {
    const int rounds = 3, runs = 8;
    std::vector<double> anchor, trust;
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (int i = 0; i < runs; ++i) {
            ServerRegistry state(SidecarManager(testing::fixture_spec(behaviour), testing::free_range(1)));
            auto port = state.lock()->spawn(std::nullopt);
            if (!port || !testing::wait_until([&] { return port_in_use(*port); })) continue;
            auto start = Clock::now();
            (void)port_in_use(*port);
            anchor.push_back(ms_since(start));
            start = Clock::now();
            const bool trusted = state.lock()->trust(*port).has_value();
            if (trusted) trust.push_back(ms_since(start));
        }
    }
    if (anchor.empty() || trust.empty()) return;
    print("anchor: one probe of a ready server's port", static_cast<int>(anchor.size()), summary(anchor));
    print(what, static_cast<int>(trust.size()), summary(trust));
}

}  // namespace

int main() {
    fmt::print("Server registry figures\n");
    search_past_taken("search past 100 listening ports, then a failed start",
                      [](std::uint16_t port) { return platform::tcp_listen("127.0.0.1", port); });
    search_past_taken("search past 100 bound, not listening ports, then a failed start",
                      [](std::uint16_t port) { return tarnwick::testing::tcp_bind("127.0.0.1", port); });

    {
        // The fixture accepts and closes every connection, as a real server's accept loop does.
        const int runs = 200;
        ReadyServer server({});
        if (server.port) {
            print("wait_for_server on a port that already answers (one probe)", runs, measure(runs, [&] {
                      const auto start = Clock::now();
                      (void)wait_for_server(*server.port, server.state);
                      return ms_since(start);
                  }));
        }
    }
    {
        const int runs = 20;
        std::vector<double> spawn_times;
        auto ready = measure(runs, [&] {
            ServerRegistry state(SidecarManager(testing::fixture_spec({}), testing::free_range(1)));
            const auto start = Clock::now();
            auto port = state.lock()->spawn(std::nullopt);
            spawn_times.push_back(ms_since(start));
            if (!port || !wait_for_server(*port, state)) return -1.0;
            return ms_since(start);
        });
        print("spawn (port search and process start) of the Python fixture", runs, summary(spawn_times));
        print("spawn-to-ready of the Python fixture (listens once started)", runs, ready);
    }

    trust_cost("trust of a server listening on 127.0.0.1 (::1 held for it)", {});
    trust_cost("trust of a server listening on both families ([::], dual-stack)", {"--dual-stack"});

    print("kill of a server that ends at the first stage (tree stop)", 20,
          kill_time(20, {}, platform::stop_process_tree));
    print("kill of a server that survives the first stage (2 s grace)", 3,
          kill_time(3, {"--ignore-term"},
                    [](const platform::ChildProcess& child) { testing::kill_with_tool("-TERM", child.id()); }));
    return 0;
}
