// Cost of admitting one page request against the compiled grants: the table lookup, the origin and the
// pattern tests, for hits, refusals and misses.
#include <benchmark/benchmark.h>

#include "manifest/context_builder.hpp"
#include "shell/admission.hpp"

namespace {

using namespace tarnwick;

const std::string kKey = "5f0c2a9e71d84b3c9a6e0f1d2c3b4a59";

const shell::AppContext& context() {
    static const shell::AppContext ctx = [] {
        std::optional<shell::AppContext> slot;
        manifest::build_app_context(slot, manifest::embedded_assets());
        return std::move(*slot);
    }();
    return ctx;
}

std::vector<std::string> all_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, grants] : context().authority->grants().allowed) keys.push_back(key);
    return keys;
}

void run_admit(benchmark::State& state, const std::string& url, const std::vector<std::string>& commands) {
    const auto& ctx = context();
    const std::string window = "main";
    const std::optional<std::string> readable;
    const shell::OwnServerCheck own_server = [](std::uint16_t port) { return port == 8100; };
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& command = commands[i++ % commands.size()];
        auto decision =
            shell::admit({url, kKey, command, window, window, readable}, *ctx.authority, ctx.config, kKey, own_server);
        benchmark::DoNotOptimize(decision);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Every one of the 92 keys from a local page: admitted with its grants.
void BM_admit_local_hit_all_keys(benchmark::State& state) {
    run_admit(state, "http://localhost:8100/ui/index.html", all_keys());
}
// The same keys from the window's own page, which is remote: refused.
void BM_admit_remote_refused_all_keys(benchmark::State& state) {
    run_admit(state, "http://127.0.0.1:8100/", all_keys());
}
// Names that are not keys: the lookup misses.
void BM_admit_miss(benchmark::State& state) {
    run_admit(state, "http://localhost:8100/",
              {"plugin:window|close", "plugin:Window|title", "plugin:window|title ", "plugin:nothing|at_all"});
}
// The program's own commands from its own page.
void BM_admit_own_command(benchmark::State& state) {
    run_admit(state, "http://127.0.0.1:8100/", {"spawn_server", "list_servers", "get_binary_path", "kill_server"});
}
// The lookup alone, without parsing the document's address.
void BM_resolve_only(benchmark::State& state) {
    const auto keys = all_keys();
    const auto& authority = *context().authority;
    const shell::Origin local = shell::OriginLocal{};
    std::size_t i = 0;
    for (auto _ : state) {
        auto grants = authority.resolve(keys[i++ % keys.size()], "main", "main", local);
        benchmark::DoNotOptimize(grants);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// Building the whole context once, as start-up does.
void BM_build_context(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<shell::AppContext> slot;
        tarnwick::manifest::build_app_context(slot, tarnwick::manifest::embedded_assets());
        benchmark::DoNotOptimize(slot);
    }
}

BENCHMARK(BM_admit_local_hit_all_keys);
BENCHMARK(BM_admit_remote_refused_all_keys);
BENCHMARK(BM_admit_miss);
BENCHMARK(BM_admit_own_command);
BENCHMARK(BM_resolve_only);
BENCHMARK(BM_build_context)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
