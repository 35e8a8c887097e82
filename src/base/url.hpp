#pragma once
// URLs as the shell and the update checker need them: parsed once, with the host's kind kept.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::base {

enum class HostKind { None, Domain, Ipv4, Ipv6 };

class Url {
public:
    // Parses an absolute URL; the error is the parser's own message.
    [[nodiscard]] static std::expected<Url, std::string> parse(std::string_view text);

    // The serialised URL (normalised: lower-case scheme and host, "/" path for http(s) when empty).
    const std::string& as_str() const noexcept { return text_; }
    const std::string& scheme() const noexcept { return scheme_; }
    // Host text as serialised (IPv6 without brackets); empty when the URL has none.
    const std::string& host() const noexcept { return host_; }
    HostKind host_kind() const noexcept { return host_kind_; }
    // The host when it is a domain name, nothing for IP addresses or no host.
    std::optional<std::string_view> domain() const noexcept;
    // The explicit port, or nothing when none was given or it is the scheme's default.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The port, or the scheme's known default (http 80, https 443, ...).
    std::optional<std::uint16_t> port_or_known_default() const noexcept;
    const std::string& path() const noexcept { return path_; }
    const std::string& query() const noexcept { return query_; }

    friend bool operator==(const Url& a, const Url& b) noexcept { return a.text_ == b.text_; }

private:
    std::string text_, scheme_, host_, path_, query_;
    HostKind host_kind_ = HostKind::None;
    std::optional<std::uint16_t> port_;
};

}  // namespace tarnwick::base
