#include <thread>

#include "sidecar/sidecar_manager.hpp"

namespace tarnwick {

void SidecarManager::kill(std::uint16_t port) {
    auto node = children_.extract(port);
    if (node.empty()) return;
    // The port stays held on ::1 until the server is gone.
    RecordedServer server = std::move(node.mapped());
    platform::ChildProcess& child = server.process;

    if (options_.stop_tree) options_.stop_tree(child);

    // Grace period, measured from the end of the tree stop; the first poll comes without a sleep.
    const auto deadline = std::chrono::steady_clock::now() + options_.kill_grace;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = child.try_wait();
        if (!status) break;
        if (*status) return;
        std::this_thread::sleep_for(options_.kill_poll);
    }
    // Outcomes are not reported: a failed termination or wait still releases the record.
    if (child.kill()) (void)child.wait();
}

void SidecarManager::kill_all() {
    for (std::uint16_t port : ports()) kill(port);
}

}  // namespace tarnwick
