#pragma once
// The application context compiled into the program: identity, settings, icons, permissions and the
// page scripts. Building it reads no file, environment variable or argument.
#include <optional>
#include <string_view>

#include "shell/context.hpp"

namespace tarnwick::manifest {

inline constexpr std::string_view kFrontendUrl = "http://localhost:8100/";
inline constexpr std::string_view kUpdateEndpoint = "https://updates.tarnwick.example/tarnwick/latest.json";
// Stands where the update checker's public key belongs; it is no key, so no download can pass verification.
inline constexpr std::string_view kUpdatePublicKeyPlaceholder = "TARNWICK_UPDATER_PUBLIC_KEY_PLACEHOLDER";

// The program's embedded assets: none.
shell::EmbeddedAssets embedded_assets();

// Fills `slot` with the complete context in one pass; the asset provider gets its own copy of `assets`.
// A failed parse of one of its constants raises a fatal error.
void build_app_context(std::optional<shell::AppContext>& slot, const shell::EmbeddedAssets& assets);

// The body of the context-creation thread: builds into `slot` and hands the filled slot back.
std::optional<shell::AppContext> run_context_builder(std::optional<shell::AppContext> slot,
                                                     const shell::EmbeddedAssets& assets);

}  // namespace tarnwick::manifest
