#include "main/startup.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "main/dispatcher.hpp"
#include "main/run_event.hpp"
#include "main/setup_hook.hpp"
#include "main/text.hpp"
#include "manifest/context_builder.hpp"
#include "platform/fatal.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "platform/thread.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "sidecar/app_state.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/sidecar_spec.hpp"
#include "updater/plugin.hpp"

namespace tarnwick {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

shell::AppContext build_context_on_thread() {
    const shell::EmbeddedAssets assets = manifest::embedded_assets();
    auto joined = platform::run_on_thread("app-context-builder", kContextThreadStack,
                                          [&assets] { return manifest::run_context_builder(std::nullopt, assets); });
    if (!joined) platform::fatal("unable to create thread with 8MiB stack: " + joined.error());
    if (!*joined || !**joined) {
        // The thread has reported its own failure; nothing of ours is released on this road.
        platform::print_stderr("failed to create the generated application context");
        platform::exit_process(platform::kFatalExitCode);
    }
    return std::move(***joined);
}

}  // namespace

void start_launcher() {
    auto spec = find_sidecar();
    if (!spec) platform::fatal("Could not find the Tarnwick server: " + quote_string(spec.error()));
    SidecarManager manager(std::move(*spec));

    shell::Builder builder;
    builder.plugin(updater::updater_plugin_build());
    if (!builder.manage(AppState(std::move(manager)))) {
        platform::fatal("state for type 'tarnwick::AppState' is already being managed");
    }
    builder.invoke_handler(invoke_handler);
    builder.setup(setup_main_window);

    auto app = builder.build(build_context_on_thread());
    if (!app) platform::fatal("error while building the application: " + app.error());
    app->run(on_run_event);
}

}  // namespace tarnwick
