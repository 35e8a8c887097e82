// The launcher's peak and held memory while it reads hostile JSON, measured in a fresh process per
// figure: a 15 MiB page request of nested arrays (and a flat one of the same size), and eight 16 MiB
// release manifests of nested arrays checked at once against an endpoint on loopback. The bare anchor
// reads the same texts with the JSON library's own parser into one value and drops it.
//   json_memory_bench [rounds]      (default 3; each figure after 3 s of idle)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/memory.hpp"
#include "shell/bridge.hpp"
#include "tests/updater/check_test_support.hpp"

namespace {

using tarnwick::base::Json;
namespace updater = tarnwick::updater;

constexpr std::size_t kMiB = 1024 * 1024;

// A /proc/self/status figure in KiB.
long status_kib(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name)) return std::atol(line.c_str() + std::string_view(name).size());
    return -1;
}

// Starts the peak over from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Arrays nested as deep as `size` bytes allow.
std::string nested(std::size_t size) {
    const std::size_t half = size / 2;
    return std::string(half, '[') + std::string(half, ']');
}

// An array of small records, about `size` bytes long.
std::string flat_records(std::size_t size) {
    std::string text = "[";
    for (int i = 0; text.size() < size - 64; ++i)
        text += fmt::format(R"({{"name":"file-{:08}.txt","size":{}}},)", i, i * 37);
    text.back() = ']';
    return text;
}

std::string request_text(const std::string& args) {
    return R"({"id":1,"cmd":"echo","bytes":false,"args":)" + args + "}";
}

std::string manifest_text(std::size_t size) {
    const std::string head =
        R"({"version":"1.0.4","url":"https://example.invalid/p.zip","signature":"c2ln","extra":)";
    return head + nested(size - head.size() - 1) + "}";
}

// Runs `work` between the baseline and the two figures: peak and held after, in MiB over the baseline.
template <class Work>
void measure(const char* label, Work work) {
    const long base = status_kib("VmRSS:");
    reset_peak();
    std::string outcome = work();
    const long peak = status_kib("VmHWM:");
    const long after = status_kib("VmRSS:");
    std::printf("%s\t%.0f\t%.0f\t%s\n", label, (peak - base) / 1024.0, (after - base) / 1024.0, outcome.c_str());
}

std::string clip(std::string text) { return text.size() > 90 ? text.substr(0, 90) + "..." : text; }

int child(const std::string& figure) {
    if (figure.starts_with("request")) {
        const bool flat = figure.find("flat") != std::string::npos;
        const std::string text = request_text(flat ? flat_records(15 * kMiB) : nested(15 * kMiB));
        if (figure.ends_with("anchor")) {
            measure(figure.c_str(), [&] {
                Json value = Json::parse(text, nullptr, false);
                return std::string(value.is_discarded() ? "not read" : "read");
            });
        } else {
            measure(figure.c_str(), [&] {
                std::string outcome;
                {
                    auto request = tarnwick::shell::bridge::parse_request(text);
                    outcome = request ? "read" : clip(request.error());
                }
                // As the shell does after each page request.
                tarnwick::platform::release_free_memory(tarnwick::platform::kHeldFreeMemory);
                return outcome;
            });
        }
        return 0;
    }
    // Eight manifests checked at once, each on a thread of its own as the plug-in's tasks run.
    updater::testing::EndpointServer server;
    const std::string body = manifest_text(16 * kMiB);
    server.route("latest.json", updater::testing::Route{.body = body});
    const auto settings = updater::testing::test_settings({server.url("latest.json")});
    const auto environment = updater::testing::test_environment();
    measure(figure.c_str(), [&] {
        std::vector<std::string> outcomes(8);
        std::vector<std::thread> threads;
        for (auto& outcome : outcomes)
            threads.emplace_back([&] {
                if (figure.ends_with("anchor")) {
                    auto response = updater::HttpClient::build({});
                    auto got = response ? response->get(*tarnwick::base::Url::parse(server.url("latest.json")),
                                                        updater::HeaderList{})
                                        : std::unexpected(response.error());
                    Json value = got ? Json::parse(got->body, nullptr, false) : Json();
                    outcome = value.is_discarded() || value.is_null() ? "not read" : "read";
                    return;
                }
                auto result = updater::testing::run_check(settings, environment);
                outcome = !result ? clip(result.error()) : *result ? "update " + (*result)->version : "no update";
            });
        for (auto& thread : threads) thread.join();
        return outcomes.front();
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the launcher does at its start.
    tarnwick::platform::return_large_blocks_when_freed();
    if (argc > 2 && std::string(argv[1]) == "--figure") return child(argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<std::string> figures = {"request-nested-anchor", "request-nested", "request-flat-anchor",
                                              "request-flat", "manifests-nested-anchor", "manifests-nested"};
    std::printf("figure\tpeak MiB\theld after MiB\toutcome\n");
    for (int round = 0; round < rounds; ++round) {
        for (const auto& figure : figures) {
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const auto self = std::filesystem::read_symlink("/proc/self/exe");
            if (std::system(fmt::format("'{}' --figure {}", self.string(), figure).c_str()) != 0)
                std::printf("%s\tfailed\n", figure.c_str());
        }
    }
    std::printf("texts: request 15 MiB each, manifests 8 x 16 MiB\n");
    return 0;
}
