#pragma once
// The update that a successful check leaves in the page's resource table for the download and
// installation commands.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/url.hpp"
#include "updater/headers.hpp"
#include "updater/http_client.hpp"
#include "updater/rfc3339.hpp"
#include "updater/settings.hpp"

namespace tarnwick::updater {

struct PendingUpdate {
    std::string app_name;         // the application's name, used in installer file names
    std::string current_version;  // the running version as text
    std::string version;          // the announced version, canonical
    std::optional<DateTime> date;
    std::optional<std::string> body;
    std::string raw_json;  // the release manifest exactly as received
    // The endpoint that answered with the release manifest: the check's credentials go to its origin only.
    base::Url endpoint;
    base::Url download_url;
    std::string signature;
    UpdaterSettings settings;
    HeaderList headers;  // the check's headers, without the "Accept" the check added
    std::optional<base::Url> proxy;
    std::optional<std::chrono::milliseconds> timeout;  // unset by the check
    TransferLimits limits{};                           // of requests without a time-out, as the check had them
    std::stop_token quit{};                            // the application's quit, which ends the download
    std::optional<std::string> ca_bundle{};  // the check's trust anchors in place of the system's (tests only)
    std::vector<std::string> installer_args;
    std::vector<std::string> args;  // the running program's command line, the program first
    std::function<void()> before_exit;

    // Client options for requests made on behalf of this update.
    HttpClientOptions client_options() const;
};

}  // namespace tarnwick::updater
