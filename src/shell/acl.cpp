/*
 * Decides which grants admit a page request. Authority owns the manifests and grants it is built
 * with. While holding the mutex, resolve looks the command up in the allowed table and keeps each
 * grant whose context fits the origin and whose web view or window patterns match a label.
 */
#include "shell/acl.hpp"

#include <algorithm>

namespace tarnwick::shell {
namespace {

bool any_matches(const std::vector<base::GlobPattern>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const base::GlobPattern& p) { return p.matches(label); });
}

bool context_matches(const ExecutionContext& context, const Origin& origin) {
    // A local grant fits only a local origin. A remote one needs a remote origin whose URL text
    // matches its pattern; the variant has two alternatives, so a non-local context is always
    // remote.
    if (std::holds_alternative<ExecutionContextLocal>(context)) return std::holds_alternative<OriginLocal>(origin);
    const auto* remote = std::get_if<OriginRemote>(&origin);
    return remote && std::get<ExecutionContextRemote>(context).url.matches(remote->url.as_str());
}

}  // namespace

Authority::Authority(PermissionManifests manifests, AccessGrants grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)) {}

std::optional<std::vector<CommandGrant>> Authority::resolve(const std::string& command, const std::string& window_label,
                                                            const std::string& webview_label,
                                                            const Origin& origin) const {
    std::lock_guard lock(mutex_);
    const auto it = grants_.allowed.find(command);
    if (it == grants_.allowed.end()) return std::nullopt;
    std::vector<CommandGrant> kept;
    for (const CommandGrant& grant : it->second) {
        if (!context_matches(grant.context, origin)) continue;
        if (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label))
            kept.push_back(grant);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::unique_ptr<Authority> shell_authority_new(PermissionManifests manifests, AccessGrants grants) {
    return std::make_unique<Authority>(std::move(manifests), std::move(grants));
}

}  // namespace tarnwick::shell
