#pragma once
// The admission rule for one page request: where it comes from, whether it carries the run's key,
// which grants admit it, and where it goes.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/acl.hpp"
#include "shell/context.hpp"
#include "shell/url.hpp"

namespace tarnwick::shell {

// The host of the shell's own asset origin (a name under localhost).
inline constexpr const char* kAssetOriginHost = "assets.localhost";

// Local when the URL is the shell's asset origin, has the front-end location's scheme, host and port,
// or names a registered custom scheme in its first domain label; remote (with the URL) otherwise.
Origin classify_origin(const Url& url, const AppConfig& config, const std::vector<std::string>& custom_schemes);

struct AdmissionRequest {
    const std::string& url;  // the sending document's address
    const std::string& key;  // the request key it carried
    const std::string& command;
    const std::string& window_label;
    const std::string& webview_label;
    // Why the bridge could not read the request, when it could not.
    const std::optional<std::string>& unreadable;
};

namespace admission {
// Drop silently for the page: write `log_line` to standard error, answer nothing.
struct Drop {
    std::string log_line;
};
// Answer with this error text.
struct Reject {
    std::string text;
};
// Hand to the plug-in `plugin` as `command`, with the kept grants.
struct ToPlugin {
    std::string plugin;
    std::string command;
    std::optional<std::vector<CommandGrant>> grants;
};
// Hand to the application's dispatcher.
struct ToApp {
    std::optional<std::vector<CommandGrant>> grants;
};
using Decision = std::variant<Drop, Reject, ToPlugin, ToApp>;
}  // namespace admission

admission::Decision admit(const AdmissionRequest& request, const Authority& authority, const AppConfig& config,
                          const std::string& expected_key, const std::vector<std::string>& custom_schemes);

}  // namespace tarnwick::shell
