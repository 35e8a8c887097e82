#pragma once
// The admission rule for one page request: where it comes from, whether it carries the run's key,
// which grants admit it, and where it goes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/url.hpp"
#include "shell/acl.hpp"
#include "shell/context.hpp"

namespace tarnwick::shell {

// The shell's own asset origin: a URI scheme that the shell registers with the web view and answers
// from the embedded assets alone, so no server can serve a page under it.
inline constexpr const char* kAssetScheme = "tarnwick";
inline constexpr const char* kAssetHost = "localhost";

// Whether a server that the application started still runs on the loopback port.
using OwnServerCheck = std::function<bool(std::uint16_t port)>;

// Whether the document at the URL is served by one of the application's running servers: http on
// 127.0.0.1 or localhost, at a port that `own_server` accepts.
bool is_own_server_document(const base::Url& url, const OwnServerCheck& own_server);

// Local when the URL is the shell's asset origin (scheme and host exactly), has the front-end
// location's scheme, host and port while a server of ours serves that port; remote (with the URL)
// otherwise. (The shell registers no custom URI scheme, so no first domain label makes a URL local.)
Origin classify_origin(const base::Url& url, const AppConfig& config, const OwnServerCheck& own_server);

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

// The application's own commands start and stop local processes: they are answered only for
// documents of the application's own running servers (`own_server`).
admission::Decision admit(const AdmissionRequest& request, const Authority& authority, const AppConfig& config,
                          const std::string& expected_key, const OwnServerCheck& own_server);

}  // namespace tarnwick::shell
