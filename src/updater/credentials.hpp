#pragma once
// Where the credentials a page gives with its headers may go.
#include "base/url.hpp"
#include "updater/headers.hpp"

namespace tarnwick::updater {

// Same scheme, host and port (the scheme's default when none is given).
bool same_origin(const base::Url& a, const base::Url& b);

// The headers without those that carry credentials: "Authorization", "Cookie" and
// "Proxy-Authorization".
HeaderList without_credentials(const HeaderList& headers);

}  // namespace tarnwick::updater
