// Starts servers with every descriptor of this process in use, then again once they are free.
// Run as: exhaust_probe PROGRAM FIRST_PORT COUNT [FIXED ARGS...], under a low descriptor limit.
// Prints one JSON object: what each spawn answered and where the port search stood after it.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecar/sidecar_manager.hpp"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    tarnwick::SidecarSpec spec{argv[1], {argv + 4, argv + argc}};
    tarnwick::SidecarOptions options;
    options.first_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    options.port_limit = static_cast<std::uint16_t>(options.first_port + std::stoi(argv[3]));
    tarnwick::SidecarManager manager(spec, options);

    auto attempt = [&] {
        auto port = manager.spawn(std::nullopt);
        return nlohmann::json{{"ok", port.has_value()},
                              {"value", port ? nlohmann::json(*port) : nlohmann::json(port.error())},
                              {"next_port", manager.next_port()}};
    };

    std::vector<std::unique_ptr<std::ifstream>> held;
    for (;;) {
        auto file = std::make_unique<std::ifstream>("/dev/null");
        if (!*file) break;
        held.push_back(std::move(file));
    }
    nlohmann::json report;
    report["held"] = held.size();
    report["exhausted"] = attempt();
    held.clear();
    report["freed"] = attempt();
    std::cout << report.dump() << std::endl;
    return 0;
}
