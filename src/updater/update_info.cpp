#include "updater/update_info.hpp"

#include "base/json.hpp"

namespace tarnwick::updater {

namespace {

std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

}  // namespace

std::expected<std::string, std::string> update_info_text(std::uint32_t rid, const PendingUpdate& update) {
    base::Json info = base::Json::object();
    info["rid"] = rid;
    info["currentVersion"] = update.current_version;
    info["version"] = update.version;
    info["date"] = nullptr;
    if (update.date) {
        auto date = format_rfc3339(*update.date);
        if (!date) return std::unexpected(std::string("Failed to format date"));
        info["date"] = *date;
    }
    info["body"] = update.body ? base::Json(*update.body) : base::Json(nullptr);
    // The release manifest goes in as its own text so that numbers and key order reach the page unchanged.
    std::string text = info.dump();
    text.pop_back();
    text += ",\"rawJson\":";
    text += without_byte_order_mark(update.raw_json);
    text += "}";
    return text;
}

}  // namespace tarnwick::updater
