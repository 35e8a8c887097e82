#include "shell/admission.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace tarnwick::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool same_origin(const base::Url& a, const base::Url& b) {
    return a.scheme() == b.scheme() && a.host_kind() == b.host_kind() && a.host() == b.host() && a.port() == b.port();
}

const base::Url& asset_origin() {
    static const base::Url origin = *base::Url::parse(fmt::format("{}://{}", kAssetScheme, kAssetHost));
    return origin;
}

bool is_asset_origin(const base::Url& url) {
    return url.scheme() == kAssetScheme && url.host_kind() == base::HostKind::Domain && url.host() == kAssetHost &&
           !url.port();
}

// Compares every byte whatever the first difference, so the time taken tells nothing about the key.
bool keys_equal(std::string_view received, std::string_view expected) {
    unsigned char diff = received.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < received.size(); ++i)
        diff |= static_cast<unsigned char>(received[i] ^ (expected.empty() ? 0 : expected[i % expected.size()]));
    return diff == 0 && !expected.empty();
}

std::string received_key_description(std::string_view key) {
    return key.empty() ? std::string("an empty key") : fmt::format("the key it carried ({} bytes)", key.size());
}

std::string not_allowed(const std::string& command) { return fmt::format("Command {} not allowed by ACL", command); }

// The sending document's address, parsed, or nothing when it does not parse. A window's requests come
// from one document, so the last address read is kept (per thread) and reused while requests name it.
std::shared_ptr<const base::Url> parsed_address(const std::string& text) {
    thread_local std::optional<std::string> last_text;
    thread_local std::shared_ptr<const base::Url> last;
    if (last_text != text) {
        auto url = base::Url::parse(text);
        last = url ? std::make_shared<const base::Url>(std::move(*url)) : nullptr;
        last_text = text;
    }
    return last;
}

}  // namespace

bool is_own_server_document(const base::Url& url, const OwnServerCheck& own_server) {
    if (url.scheme() != "http" || !url.port() || !own_server) return false;
    const bool loopback_name = (url.host_kind() == base::HostKind::Ipv4 && url.host() == "127.0.0.1") ||
                               (url.host_kind() == base::HostKind::Domain && url.host() == "localhost");
    return loopback_name && own_server(*url.port());
}

Origin classify_origin(const base::Url& url, const AppConfig& config, const OwnServerCheck& own_server) {
    if (is_asset_origin(url)) return OriginLocal{};
    const base::Url* frontend = config.frontend_location ? std::get_if<base::Url>(&*config.frontend_location) : nullptr;
    // The front-end location is ours only while our own server answers there: a program that held its
    // port before we started serves its own pages under that address.
    if (frontend ? same_origin(url, *frontend) && is_own_server_document(url, own_server)
                 : same_origin(url, asset_origin()))
        return OriginLocal{};
    return OriginRemote{url};
}

admission::Decision admit(const AdmissionRequest& request, const Authority& authority, const AppConfig& config,
                          const std::string& expected_key, const OwnServerCheck& own_server) {
    const auto url = parsed_address(request.url);
    std::optional<Origin> origin;
    if (url) origin = classify_origin(*url, config, own_server);

    // Neither key is written: a near miss (another case, a trailing blank) would show the run's secret.
    if (!keys_equal(request.key, expected_key))
        return admission::Drop{
            fmt::format("Ignored a page request for {:?}: {} did not match the request key of "
                        "this run",
                        request.command, received_key_description(request.key))};
    // A request that carries the key but cannot be read is answered with the reason; nothing runs.
    if (request.unreadable) return admission::Reject{*request.unreadable};

    // A document address that does not parse is remote with no grant.
    auto grants = origin ? authority.resolve(request.command, request.window_label, request.webview_label, *origin)
                         : std::nullopt;

    const std::string_view command = request.command;
    if (command.starts_with(kPluginPrefix)) {
        std::string_view rest = command.substr(kPluginPrefix.size());
        const auto bar = rest.find('|');
        std::string plugin(rest.substr(0, bar));
        std::string name;
        if (bar != std::string_view::npos) {
            rest.remove_prefix(bar + 1);
            name = std::string(rest.substr(0, rest.find('|')));
        }
        if (!grants) return admission::Reject{not_allowed(request.command)};
        return admission::ToPlugin{std::move(plugin), std::move(name), std::move(grants)};
    }

    if (authority.check_app_commands() && !grants) return admission::Reject{not_allowed(request.command)};
    // The program's own commands start and stop local processes: only its own servers' documents may
    // call them, never another program's server on loopback.
    if (!url || !is_own_server_document(*url, own_server)) return admission::Reject{not_allowed(request.command)};
    return admission::ToApp{std::move(grants)};
}

}  // namespace tarnwick::shell
