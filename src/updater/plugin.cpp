/*
 * Provides the "updater" plug-in: initialize parses the updater settings once, and extend_api
 * routes its four commands to tasks that run off the main thread. A check reads its arguments,
 * builds a checker from the settings and the application's name, version, arguments and quit
 * token, and on finding an update stores a PendingUpdate in the calling webview's resource table,
 * answering with its description and resource id; the download and install handlers work from that
 * stored update.
 */
#include "updater/plugin.hpp"

#include <fmt/format.h>

#include "base/try.hpp"
#include "embedded/updater_api_js.hpp"
#include "platform/fs.hpp"
#include "updater/check.hpp"
#include "updater/download_commands.hpp"
#include "updater/settings.hpp"
#include "updater/update_info.hpp"

namespace tarnwick::updater {
namespace {

void run_check(shell::AppHandle& app, const UpdaterSettings& settings, shell::CommandRequest request) {
    // Each failure below rejects the request with that step's error text and ends the check.
    auto args = read_check_args(request.message);
    if (!args) return request.responder.reject(args.error());

    CheckerEnvironment environment{
        .app_name = app.package_info().name,
        .current_version = app.package_info().version,
        .args = app.args(),
        .before_exit = [&app] { app.cleanup_before_exit(); },
        .current_exe = [] { return platform::current_exe(); },
        .ca_bundle = std::nullopt,
        .quit = app.quit_token(),
    };
    auto checker = build_checker(settings, environment, std::move(*args));
    if (!checker) return request.responder.reject(checker.error());
    auto update = check_for_update(*checker);
    if (!update) return request.responder.reject(update.error());
    // No newer release: the page receives null instead of an update description.
    if (!*update) return request.responder.resolve_json(nullptr);

    auto pending = std::make_shared<PendingUpdate>(std::move(**update));
    shell::ResourceTable& resources = app.resources(request.message.webview.webview_label);
    // The update is stored before its description is written because the description carries its
    // resource id.
    std::uint32_t rid = resources.add(pending);
    auto info = update_info_text(rid, *pending);
    if (!info) {
        // A failed check leaves nothing behind for the page.
        resources.remove(rid);
        return request.responder.reject(info.error());
    }
    request.responder.respond(std::move(*info));
}

class UpdaterPlugin final : public shell::Plugin {
public:
    std::string name() const override { return "updater"; }
    std::string_view page_script() const override { return embedded::updater_api_js; }

    [[nodiscard]] std::expected<void, std::string> initialize(shell::AppHandle& app,
                                                              const base::Json& settings) override {
        // Invalid settings make initialize fail and leave settings_ empty, so extend_api then does
        // not take check.
        UpdaterSettings parsed = TARNWICK_TRY(parse_updater_settings(settings));
        (void)app;
        settings_ = std::make_shared<const UpdaterSettings>(std::move(parsed));
        return {};
    }

    bool extend_api(const std::string& command, shell::CommandRequest request) override {
        using Handler = void (*)(shell::CommandRequest);
        Handler handler = nullptr;
        if (command == "download")
            handler = &handle_download;
        else if (command == "install")
            handler = &handle_install;
        else if (command == "download_and_install")
            handler = &handle_download_and_install;
        else if (command != "check" || !settings_)
            return false;

        // Every command runs off the main thread: each may wait on the network for long.
        shell::AppHandle& app = *request.message.webview.app;
        // The request lives in a shared pointer so that it can still be rejected here when the
        // task cannot be started.
        auto shared = std::make_shared<shell::CommandRequest>(std::move(request));
        // The task holds its own copy of the settings pointer, so the settings stay alive for as
        // long as it runs.
        auto task = [&app, handler, settings = settings_, request = shared] {
            if (handler)
                handler(std::move(*request));
            else
                run_check(app, *settings, std::move(*request));
        };
        if (auto started = app.spawn_task(std::move(task)); !started)
            shared->responder.reject(fmt::format("Command plugin:{}|{} was not run: {}", name(), command, started.error()));
        // True means the command was taken, whether or not its task could be started.
        return true;
    }

private:
    std::shared_ptr<const UpdaterSettings> settings_;
};

}  // namespace

std::unique_ptr<shell::Plugin> updater_plugin_build() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace tarnwick::updater
