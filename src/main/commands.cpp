/*
 * Runs the page commands against the state's guarded server registry. Each command except the wait
 * takes the lock and answers with the poisoned-lock text without touching a poisoned registry.
 * start_server holds the lock only for the spawn. await_server is given the guarded registry
 * rather than a guard, so the wait takes the lock only when it needs it. spawn_server chains the
 * two, so a server whose wait fails is still recorded.
 */
#include "main/commands.hpp"

#include <type_traits>
#include <utility>

#include "base/try.hpp"
#include "platform/fs.hpp"
#include "platform/poison_mutex.hpp"
#include "sidecar/readiness.hpp"

namespace tarnwick {
namespace {

// Runs `body` on the guarded registry, or fails with the poisoned-lock text without touching it.
template <class F>
auto with_registry(AppState& state, F&& body) -> std::expected<std::invoke_result_t<F&, SidecarManager&>, std::string> {
    // The guard lives until the function returns, so the whole body runs under the lock.
    auto guard = state.manager.lock();
    if (guard.poisoned()) return std::unexpected(std::string(platform::kPoisonedLockText));
    // A body that returns nothing gives an empty success; kill_server relies on this.
    if constexpr (std::is_void_v<std::invoke_result_t<F&, SidecarManager&>>) {
        body(*guard);
        return {};
    } else {
        return body(*guard);
    }
}

}  // namespace

std::expected<std::uint16_t, std::string> start_server(std::optional<std::string> character, AppState& state) {
    // Held for the start only: the readiness wait takes the lock again for each exit check.
    auto guard = state.manager.lock();
    if (guard.poisoned()) return std::unexpected(std::string(platform::kPoisonedLockText));
    return guard->spawn(character);
}

std::expected<ServerInfo, std::string> await_server(std::uint16_t port, AppState& state, std::stop_token quit) {
    // Only the port goes into the answer; nothing from the wait's own result is kept.
    TARNWICK_TRY(wait_for_server(port, state.manager, {}, std::move(quit)));
    return ServerInfo::for_port(port);
}

std::expected<ServerInfo, std::string> spawn_server(std::optional<std::string> character, AppState& state,
                                                    std::stop_token quit) {
    // The lock taken inside start_server is already released here, before the wait begins.
    const std::uint16_t port = TARNWICK_TRY(start_server(std::move(character), state));
    return await_server(port, state, std::move(quit));
}

std::expected<std::vector<std::uint16_t>, std::string> list_servers(AppState& state) {
    return with_registry(state, [](SidecarManager& manager) { return manager.ports(); });
}

std::expected<std::string, std::string> get_binary_path(AppState& state) {
    return with_registry(state, [](SidecarManager& manager) { return platform::path_text_lossy(manager.program()); });
}

std::expected<void, std::string> kill_server(std::uint16_t port, AppState& state) {
    // The kill's own outcome is not inspected, so this succeeds whenever the lock is not poisoned.
    return with_registry(state, [port](SidecarManager& manager) { manager.kill(port); });
}

}  // namespace tarnwick
