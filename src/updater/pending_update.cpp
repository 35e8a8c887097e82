/*
 * Builds the HTTP client options for an update's requests from the check's certificate and
 * host-name settings, time-out, proxy, trust anchors, limits and quit token.
 */
#include "updater/pending_update.hpp"

namespace tarnwick::updater {

HttpClientOptions PendingUpdate::client_options() const {
    return HttpClientOptions{
        .accept_invalid_certs = settings.dangerous_accept_invalid_certs,
        .accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames,
        .timeout = timeout,
        .proxy = proxy,
        .ca_bundle = ca_bundle,
        .limits = limits,
        .quit = quit,
    };
}

}  // namespace tarnwick::updater
