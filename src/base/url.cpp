/*
 * Parses a URL with libcurl's URL API and keeps a normalised form of it. The scheme and host are
 * lower-cased, and the host is classed as a domain, IPv4 or IPv6 address. A port is kept only when
 * it differs from the scheme's default, and text_ is rebuilt from the parts. Url::parse does all
 * of this, reading each part back through get_part; domain and port_or_known_default only read the
 * stored fields.
 */
#include "base/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>

namespace tarnwick::base {
namespace {

// The deleter releases the handle on every return from parse, error returns included.
struct CurlUrlFree {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// One part of a parsed handle; empty when the URL has no such part.
std::string get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    // curl allocates the part, so it is copied and then released with curl_free. Any failure,
    // including a missing part, gives an empty string.
    if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

void lower_ascii(std::string& text) {
    // Only ASCII letters change, independent of the locale; bytes from 0x80 up stay as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
}

// A dotted-quad IPv4 address in the form the parser leaves after normalising (four decimal parts).
bool is_ipv4_text(std::string_view host) {
    int parts = 0;
    while (true) {
        auto dot = host.find('.');
        auto part = host.substr(0, dot);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Empty parts, signs, trailing non-digits such as "1a", and values above 255 are all
        // refused; "10.0.0" fails for having three parts.
        if (part.empty() || part.size() > 3 || ec != std::errc{} || end != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// A host whose last label is a number must be an IPv4 address; "1.2.3.4.5" or "256.1.1.1" is refused
// rather than taken for a name.
bool ends_in_number(std::string_view host) {
    // A trailing dot is dropped first, so "a.123." is judged by its label "123".
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const auto dot = host.rfind('.');
    const auto label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (label.empty()) return false;
    if (std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    // A hex label such as "0x1F" also counts as a number, so "host.0x1F" is refused.
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
        return std::all_of(label.begin() + 2, label.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    return false;
}

struct DefaultPort {
    std::string_view scheme;
    std::uint16_t port;
};
// A scheme missing from this table has no default, so any explicit port given with it is kept.
constexpr std::array<DefaultPort, 6> kDefaultPorts{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
    {"ftps", 990},
}};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& d : kDefaultPorts)
        if (d.scheme == scheme) return d.port;
    return std::nullopt;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
    CurlUrl handle(curl_url());
    if (!handle) return std::unexpected("out of memory");
    const std::string input(text);
    // c_str() would end the text at the first NUL and curl would parse only a prefix, so such
    // input is refused outright.
    if (input.find('\0') != std::string::npos) return std::unexpected("URL contains a NUL character");
    // CURLU_NON_SUPPORT_SCHEME lets schemes that curl itself cannot fetch still be parsed.
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));

    Url url;
    url.scheme_ = get_part(handle.get(), CURLUPART_SCHEME);
    lower_ascii(url.scheme_);
    url.host_ = get_part(handle.get(), CURLUPART_HOST);
    // curl returns an IPv6 host inside brackets; they are stripped here and added back when text_
    // is built.
    if (!url.host_.empty() && url.host_.front() == '[') {
        url.host_ = url.host_.substr(1, url.host_.size() - 2);
        lower_ascii(url.host_);
        url.host_kind_ = HostKind::Ipv6;
    } else if (!url.host_.empty()) {
        lower_ascii(url.host_);
        if (is_ipv4_text(url.host_)) {
            url.host_kind_ = HostKind::Ipv4;
        } else if (ends_in_number(url.host_)) {
            return std::unexpected("invalid IPv4 address");
        } else {
            url.host_kind_ = HostKind::Domain;
        }
    }
    if (std::string port = get_part(handle.get(), CURLUPART_PORT); !port.empty()) {
        std::uint16_t value = 0;
        std::from_chars(port.data(), port.data() + port.size(), value);
        if (default_port(url.scheme_) != value) url.port_ = value;
    }
    url.path_ = get_part(handle.get(), CURLUPART_PATH);
    url.query_ = get_part(handle.get(), CURLUPART_QUERY);
    const std::string fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
    const std::string user = get_part(handle.get(), CURLUPART_USER);
    const std::string password = get_part(handle.get(), CURLUPART_PASSWORD);
    const std::string zone = get_part(handle.get(), CURLUPART_ZONEID);

    // User, password, fragment and zone appear only in this text, not in fields of their own.
    std::string& out = url.text_;
    out = url.scheme_ + "://";
    if (!user.empty() || !password.empty()) {
        out += user;
        if (!password.empty()) out += ":" + password;
        out += "@";
    }
    if (url.host_kind_ == HostKind::Ipv6) {
        // The zone is joined with "%25", the percent-encoded '%'.
        out += "[" + url.host_ + (zone.empty() ? "" : "%25" + zone) + "]";
    } else {
        out += url.host_;
    }
    if (url.port_) out += ":" + std::to_string(*url.port_);
    out += url.path_;
    if (!url.query_.empty()) out += "?" + url.query_;
    if (!fragment.empty()) out += "#" + fragment;
    return url;
}

std::optional<std::string_view> Url::domain() const noexcept {
    if (host_kind_ != HostKind::Domain) return std::nullopt;
    return std::string_view(host_);
}

// This gives back the default that parse dropped; with an unknown scheme and no port it returns
// nullopt.
std::optional<std::uint16_t> Url::port_or_known_default() const noexcept {
    return port_ ? port_ : default_port(scheme_);
}

}  // namespace tarnwick::base
