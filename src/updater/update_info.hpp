#pragma once
// The answer of a check that found an update, as JSON text for the page.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updater/pending_update.hpp"

namespace tarnwick::updater {

// {"rid","currentVersion","version","date","body","rawJson"} with "rawJson" the manifest document
// exactly as received (only the white space between tokens removed). Fails with "Failed to format date".
std::expected<std::string, std::string> update_info_text(std::uint32_t rid, const PendingUpdate& update);

// The JSON text without white space between its tokens and without a leading byte-order mark;
// every token, numbers and string escapes included, is kept byte for byte. `text` must be valid JSON.
std::string compact_json(std::string_view text);

}  // namespace tarnwick::updater
