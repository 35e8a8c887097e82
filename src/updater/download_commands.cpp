/*
 * Implements the download, install and download-and-install commands on top of the calling web
 * view's resource table. A download reads rid, onEvent, headers and timeout, looks up the stored
 * PendingUpdate, and makes the download copy of it. It then fetches and verifies the package while
 * forwarding each progress message to the channel, and stores the verified package as a new
 * resource whose id is the answer. Install takes both ids back, hands the bytes to the installer,
 * and removes the package resource only after a successful install. Download-and-install does both
 * steps without ever storing the package.
 */
#include "updater/download_commands.hpp"

#include <memory>

#include "base/try.hpp"
#include "shell/app.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/json_read.hpp"

namespace tarnwick::updater {
namespace {

struct DownloadArgs {
    std::uint32_t rid = 0;
    shell::Channel on_event;
    DownloadOptions options;
};

// Each failed argument returns its error text at once; onEvent must convert to a channel of the
// same web view, or the error names the argument and the expected type.
[[nodiscard]] std::expected<DownloadArgs, std::string> read_download_args(const shell::InvokeMessage& message) {
    DownloadArgs args;
    args.rid = TARNWICK_TRY(u32_arg(message, "rid"));
    const base::Json on_event = TARNWICK_TRY(required_arg(message, "onEvent"));
    auto channel = shell::Channel::from_json(on_event, message.webview);
    if (!channel)
        return std::unexpected(
            shell::invalid_args_text(message.command, "onEvent", invalid_type_text(on_event, "a channel")));
    args.on_event = std::move(*channel);
    args.options.headers = TARNWICK_TRY(headers_arg(message));
    args.options.timeout = TARNWICK_TRY(timeout_arg(message));
    return args;
}

shell::ResourceTable& resources_of(const shell::InvokeMessage& message) {
    return message.webview.app->resources(message.webview.webview_label);
}

template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> resource(const shell::InvokeMessage& message,
                                                                      std::uint32_t rid) {
    auto value = resources_of(message).get<T>(rid);
    // An empty lookup becomes the invalid-resource-id text, so a wrong id is reported the same way
    // by every command.
    if (!value) return std::unexpected(shell::invalid_resource_id_text(rid));
    return value;
}

// The pending update named by "rid", downloaded and verified with the command's options.
[[nodiscard]] std::expected<std::pair<std::shared_ptr<PendingUpdate>, DownloadedPackage>, std::string> download(
    const shell::InvokeMessage& message) {
    DownloadArgs args = TARNWICK_TRY(read_download_args(message));
    std::shared_ptr<PendingUpdate> update = TARNWICK_TRY(resource<PendingUpdate>(message, args.rid));
    // The download works on a copy, so this command's headers and timeout never change the stored
    // update.
    const PendingUpdate copy = TARNWICK_TRY(update_for_download(*update, args.options));
    DownloadedPackage package =
        TARNWICK_TRY(download_package(copy, [&](const base::Json& event) { args.on_event.send(event); }));
    return std::pair{std::move(update), std::move(package)};
}

// Tests manage an InstallServices value in the application to see the hand-off and the exit code.
InstallServices install_services(const shell::InvokeMessage& message) {
    // A managed InstallServices value is copied out; without one the system services are used.
    if (const auto* services = message.webview.app->try_state<InstallServices>()) return *services;
    return InstallServices::system();
}

}  // namespace

void handle_download(shell::CommandRequest request) {
    auto downloaded = download(request.message);
    if (!downloaded) return request.responder.reject(downloaded.error());
    auto package = std::make_shared<DownloadedPackage>(std::move(downloaded->second));
    // The table holds shared ownership of the package, so install can later find it by the
    // returned id.
    request.responder.resolve_json(resources_of(request.message).add(std::move(package)));
}

void handle_install(shell::CommandRequest request) {
    const auto& message = request.message;
    auto update_rid = u32_arg(message, "updateRid");
    if (!update_rid) return request.responder.reject(update_rid.error());
    auto bytes_rid = u32_arg(message, "bytesRid");
    if (!bytes_rid) return request.responder.reject(bytes_rid.error());
    auto update = resource<PendingUpdate>(message, *update_rid);
    if (!update) return request.responder.reject(update.error());
    // Only a verified download makes a DownloadedPackage, so nothing unverified reaches the installer.
    auto package = resource<DownloadedPackage>(message, *bytes_rid);
    if (!package) return request.responder.reject(package.error());

    auto installed = install_package(InstallRequest::from(**update), (*package)->bytes, install_services(message));
    if (!installed) return request.responder.reject(installed.error());
    // The package is removed only after installing succeeds, so a failed install can be retried
    // with the same bytesRid.
    resources_of(message).remove(*bytes_rid);
    request.responder.resolve_json(nullptr);
}

void handle_download_and_install(shell::CommandRequest request) {
    auto downloaded = download(request.message);
    if (!downloaded) return request.responder.reject(downloaded.error());
    // Here the package is installed straight from the local pair and never enters the resource
    // table.
    const auto& [update, package] = *downloaded;
    auto installed = install_package(InstallRequest::from(*update), package.bytes, install_services(request.message));
    if (!installed) return request.responder.reject(installed.error());
    request.responder.resolve_json(nullptr);
}

}  // namespace tarnwick::updater
