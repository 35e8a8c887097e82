/*
 * Wires the launcher together in a fixed order. It locates the server program and wraps it in a
 * SidecarManager that goes into the shared AppState. It then registers the updater plug-in, the
 * command dispatcher, the server runs, the start-up hook and the end hook on the shell builder.
 * Finally it builds the app from the context made by manifest::run_context_builder and hands
 * control to the event loop with on_run_event.
 */
#include "main/startup.hpp"

#include <optional>
#include <utility>

#include "base/json_text.hpp"
#include "main/context_thread.hpp"
#include "main/dispatcher.hpp"
#include "main/own_servers.hpp"
#include "main/run_event.hpp"
#include "main/setup_hook.hpp"
#include "manifest/context_builder.hpp"
#include "platform/fatal.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "main/app_state.hpp"
#include "sidecar/find_sidecar.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "updater/plugin.hpp"

namespace tarnwick {

int start_launcher(std::unique_ptr<shell::Backend> backend) {
    auto spec = find_sidecar();
    if (!spec) platform::fatal("Could not find the Tarnwick server: " + base::quote_string(spec.error()));
    SidecarManager manager(std::move(*spec));

    shell::Builder builder;
    if (backend) builder.backend(std::move(backend));
    builder.plugin(updater::updater_plugin_build());
    // manage reports false when state of this type is already registered, which is treated as
    // fatal rather than ignored.
    if (!builder.manage(AppState(std::move(manager)))) {
        platform::fatal("state for type 'tarnwick::AppState' is already being managed");
    }
    builder.invoke_handler(invoke_handler);
    builder.own_servers(own_server_runs);
    builder.setup(setup_main_window);
    builder.on_end(stop_servers_at_end);

    const shell::EmbeddedAssets assets = manifest::embedded_assets();
    // The lambda holds assets by reference; the local stays alive until start_launcher returns,
    // and the context starts from an empty slot.
    auto app = builder.build(
        build_context_on_thread([&assets] { return manifest::run_context_builder(std::nullopt, assets); }));
    if (!app) platform::fatal("error while building the application: " + app.error());
#ifdef TARNWICK_RETURN_FROM_LOOP
    return app->run_return(on_run_event);
#else
    app->run(on_run_event);
#endif
}

}  // namespace tarnwick
