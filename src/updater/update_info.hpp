#pragma once
// The answer of a check that found an update, as JSON text for the page.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updater/pending_update.hpp"

namespace tarnwick::updater {

// {"rid","currentVersion","version","date","body","rawJson"} with "rawJson" the release manifest
// exactly as received, white space included; only a leading byte-order mark is left out, since the
// answer could not hold it. Fails with "Failed to format date".
[[nodiscard]] std::expected<std::string, std::string> update_info_text(std::uint32_t rid, const PendingUpdate& update);

}  // namespace tarnwick::updater
