/*
 * Compares addresses by scheme, host and effective port, and copies a header list minus those
 * carrying credentials, for requests that leave their origin.
 */
#include "updater/credentials.hpp"

namespace tarnwick::updater {

bool same_origin(const base::Url& a, const base::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_known_default() == b.port_or_known_default();
}

HeaderList without_credentials(const HeaderList& headers) {
    HeaderList kept;
    for (const auto& [name, value] : headers.entries()) {
        if (header_name_equals(name, "authorization") || header_name_equals(name, "cookie") ||
            header_name_equals(name, "proxy-authorization"))
            continue;
        (void)kept.append(name, value);
    }
    return kept;
}

}  // namespace tarnwick::updater
