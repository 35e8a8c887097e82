/*
 * Implements the registry's start, exit-check, serve-query and listing operations. spawn takes a
 * port from the shared search counter, builds the arguments and a cleared environment, starts the
 * process and records it untrusted. The readiness wait later calls trust, and serves combines the
 * record, the trust flag and a fresh exit check.
 */
#include "sidecar/sidecar_manager.hpp"

#include <fmt/format.h>

#include "base/try.hpp"
#include "sidecar/passthrough_env.hpp"
#include "sidecar/port_search.hpp"

namespace tarnwick {

// The table starts with no buckets but with its own hash, so each manager draws fresh keys.
SidecarManager::SidecarManager(SidecarSpec spec, SidecarOptions options)
    : program_(std::move(spec.program)),
      args_(std::move(spec.args)),
      children_(0, SeededPortHash()),
      next_port_(options.first_port),
      options_(std::move(options)) {}

SidecarManager::~SidecarManager() { kill_all(); }

std::expected<std::uint16_t, std::string> SidecarManager::spawn(const std::optional<std::string>& character) {
    // A socket error ends spawn with that error. Tested ports stay consumed, so the next spawn
    // searches on from there.
    const auto port = TARNWICK_TRY(take_free_port(next_port_, options_.port_limit));
    if (!port) {
        return std::unexpected(fmt::format("No free port in {}-{}; close some sessions and retry", options_.first_port,
                                           options_.port_limit));
    }

    platform::Command command;
    command.program = program_;
    command.args = args_;
    // For example, fixed args {"-I","-B","-m",…} become {…,"--port","8100","-c",name}.
    command.args.push_back("--port");
    command.args.push_back(std::to_string(*port));
    if (character) {
        command.args.push_back("-c");
        command.args.push_back(*character);
    }
    // Only the listed variables that are set and valid UTF-8 reach the server.
    command.clear_env = true;
    for (const char* name : PASSTHROUGH_ENV) {
        if (auto pair = read_passthrough_var(name)) command.env.push_back(std::move(*pair));
    }
    command.no_window = true;
    command.own_process_group = true;

    auto child = platform::spawn(command);
    if (!child) return std::unexpected("Failed to spawn tarnwick-server: " + child.error());
    children_.emplace(*port, RecordedServer{std::move(*child), false, std::nullopt});
    return *port;
}

std::optional<platform::ExitStatus> SidecarManager::exit_status(std::uint16_t port) {
    auto it = children_.find(port);
    if (it == children_.end()) return std::nullopt;
    // A failed poll is answered as not exited, just like a server that is still running.
    auto status = it->second.process.try_wait();
    if (!status) return std::nullopt;
    return *status;
}

bool SidecarManager::serves(std::uint16_t port) {
    auto it = children_.find(port);
    // An exited server stops serving at once, although its entry stays until kill removes it.
    return it != children_.end() && it->second.trusted && !exit_status(port);
}

std::vector<std::uint16_t> SidecarManager::ports() const {
    std::vector<std::uint16_t> ports;
    // The ports are copied out, so kill_all can remove entries while it walks the copy.
    ports.reserve(children_.size());
    for (const auto& entry : children_) ports.push_back(entry.first);
    return ports;
}

}  // namespace tarnwick
