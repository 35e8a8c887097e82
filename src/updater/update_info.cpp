#include "updater/update_info.hpp"

#include "shell/json.hpp"

namespace tarnwick::updater {

std::string compact_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '"') in_string = true;
        out += c;
    }
    return out;
}

std::expected<std::string, std::string> update_info_text(std::uint32_t rid, const PendingUpdate& update) {
    shell::Json info = shell::Json::object();
    info["rid"] = rid;
    info["currentVersion"] = update.current_version;
    info["version"] = update.version;
    info["date"] = nullptr;
    if (update.date) {
        auto date = format_rfc3339(*update.date);
        if (!date) return std::unexpected(std::string("Failed to format date"));
        info["date"] = *date;
    }
    info["body"] = update.body ? shell::Json(*update.body) : shell::Json(nullptr);
    // The manifest goes in as its own text so that numbers and key order reach the page unchanged.
    std::string text = info.dump();
    text.pop_back();
    text += ",\"rawJson\":" + compact_json(update.raw_json) + "}";
    return text;
}

}  // namespace tarnwick::updater
