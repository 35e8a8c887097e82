#pragma once
// The server registry: starts servers on free loopback ports, records them by port, stops them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/net.hpp"
#include "platform/process.hpp"
#include "sidecar/port_hash.hpp"
#include "sidecar/sidecar_spec.hpp"

namespace tarnwick {

inline constexpr std::uint16_t kFirstPort = 8100;
inline constexpr std::uint16_t kPortLimit = 8200;  // exclusive

// How the registry searches ports and stops servers. The defaults are the program's; tests narrow
// the port range and shorten or replace the stop stages.
struct SidecarOptions {
    std::uint16_t first_port = kFirstPort;
    std::uint16_t port_limit = kPortLimit;  // exclusive
    // Time a server gets to exit after the tree stop before it is terminated.
    std::chrono::milliseconds kill_grace{2000};
    std::chrono::milliseconds kill_poll{100};
    // The first stop stage: ends the server's whole process tree.
    std::function<void(const platform::ChildProcess&)> stop_tree = platform::stop_process_tree;
};

// A started server as the registry records it.
struct RecordedServer {
    platform::ChildProcess process;
    // Its readiness wait succeeded and what answered on its port was its own listener.
    bool trusted = false;
    // Holds the port on ::1 for it when it does not serve there itself, so that no other program can
    // answer its `localhost` address.
    std::optional<platform::TcpSocket> ipv6_hold;
};

class SidecarManager {
public:
    explicit SidecarManager(SidecarSpec spec, SidecarOptions options = {});
    SidecarManager(SidecarManager&&) noexcept = default;
    SidecarManager& operator=(SidecarManager&&) = delete;
    // Stops every recorded server.
    ~SidecarManager();

    // Chooses the next free port, starts a server on it and records it; the port or an error text.
    [[nodiscard]] std::expected<std::uint16_t, std::string> spawn(const std::optional<std::string>& character);
    // Removes the port's entry and stops that server's process tree; unknown ports are ignored.
    void kill(std::uint16_t port);
    // Stops every recorded server, one after the other.
    void kill_all();
    // The exit status of the recorded server on the port if it has exited; the entry stays recorded.
    std::optional<platform::ExitStatus> exit_status(std::uint16_t port);
    // Called when the port answered during the server's readiness wait: checks that the listener on
    // 127.0.0.1 belongs to the recorded server's process tree, holds the port on ::1 unless the tree
    // holds it there, and then trusts the server. Fails, trusting nothing, when another program holds
    // the port on either address (or no server is recorded there any more).
    [[nodiscard]] std::expected<void, std::string> trust(std::uint16_t port);
    // Whether a trusted server of ours serves the port: recorded, trusted and not exited.
    bool serves(std::uint16_t port);

    // Snapshot of the recorded ports, in the table's order.
    std::vector<std::uint16_t> ports() const;
    const std::filesystem::path& program() const noexcept { return program_; }
    const std::vector<std::string>& args() const noexcept { return args_; }
    std::uint16_t next_port() const noexcept { return next_port_; }

private:
    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::unordered_map<std::uint16_t, RecordedServer, SeededPortHash> children_;
    std::uint16_t next_port_;
    SidecarOptions options_;
};

}  // namespace tarnwick
