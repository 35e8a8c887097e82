/*
 * Decides which downloads and frames count as the application's own. `has_scheme` sorts addresses
 * into blob:, data: and about:. `blob_maker` takes the text after "blob:", and `own` parses a URL
 * and puts it to the own-server check. `download_allowed`, `foreign_frame` and the refusal text
 * share these helpers.
 */
#include "shell/download_rule.hpp"

#include <fmt/format.h>

#include "base/url.hpp"

namespace tarnwick::shell {
namespace {

// The scheme must be given in lower case; the address's letters are compared case-insensitively
// and a ':' must follow, so "BLOB:x" matches "blob" but "blob" or "blobs:x" do not.
bool has_scheme(const std::string& address, std::string_view scheme) {
    if (address.size() <= scheme.size() || address[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
    }
    return true;
}

// The origin that made a blob: address ("blob:http://127.0.0.1:8100/<id>"), or nothing.
std::optional<std::string> blob_maker(const std::string& address) {
    if (!has_scheme(address, "blob")) return std::nullopt;
    // Drops the five characters of "blob:", leaving the maker's whole address, path included, for
    // `own` to judge.
    return address.substr(5);
}

bool own(const std::string& address, const OwnServerCheck& own_server) {
    auto url = base::Url::parse(address);
    // An address that does not parse is never own.
    return url && is_own_server_document(*url, own_server);
}

}  // namespace

std::string download_starter_text(const DownloadStart& start) {
    if (start.starter && !start.starter->empty()) return *start.starter;
    if (auto maker = blob_maker(start.address)) return *maker;
    return "a page without an address";
}

bool download_allowed(const DownloadStart& start, const OwnServerCheck& own_server) {
    // Only a document of that origin can use a blob: address, so its maker also started the download.
    if (auto maker = blob_maker(start.address)) return own(*maker, own_server);
    // A data: download that names a starter is refused.
    if (has_scheme(start.address, "data"))
        return !start.starter && !start.foreign_frames && own(start.top_document, own_server);
    // Any other address needs a starter, and both it and the address must be own; no starter means
    // refusal.
    return start.starter && own(*start.starter, own_server) && own(start.address, own_server);
}

bool foreign_frame(const std::string& frame_address, const OwnServerCheck& own_server) {
    if (has_scheme(frame_address, "about") || has_scheme(frame_address, "data")) return false;
    if (auto maker = blob_maker(frame_address)) return !own(*maker, own_server);
    return !own(frame_address, own_server);
}

std::string download_refused_text(const DownloadStart& start) {
    return fmt::format("Refused a download started by {}: only pages of the launcher's own servers may save files",
                       download_starter_text(start));
}

}  // namespace tarnwick::shell
