#pragma once
// Test support for the update check tests: a real update endpoint on loopback (plain HTTP or TLS),
// whose answers a test sets per route and whose received requests it can read.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "updater/check.hpp"

namespace tarnwick::updater::testing {

enum class Tls { None, SelfSigned, WrongHost };

// One answer of the endpoint; see tests/support/update_endpoint_server.py.
struct Route {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    bool stall = false;            // head, then silence
    bool short_body = false;       // announces more bytes than it sends, then closes
    int silent_ms = 0;             // waits this long before answering at all
    bool close_delimited = false;  // no Content-Length: the end of the connection ends the body
    int trickle_body_ms = 0;       // the body's length announced, then one byte at this interval
    int trickle_head_ms = 0;       // the status line, then one header line at this interval
    bool switch_protocols = false;  // 101 Switching Protocols, then the body's bytes
};

struct ReceivedRequest {
    std::string target;  // the request target as sent (absolute form through a proxy)
    std::vector<std::pair<std::string, std::string>> headers;
    // The first value of a header, compared without regard to case; empty when absent.
    std::string header(std::string_view name) const;
    int count(std::string_view name) const;
};

class EndpointServer {
public:
    explicit EndpointServer(Tls tls = Tls::None);
    ~EndpointServer();
    EndpointServer(const EndpointServer&) = delete;
    EndpointServer& operator=(const EndpointServer&) = delete;

    // Sets the answer for every request whose last path segment is `name`.
    void route(const std::string& name, const Route& answer) const;
    void route_json(const std::string& name, const base::Json& manifest) const;
    // "http(s)://127.0.0.1:<port>/<path>"
    std::string url(std::string_view path) const;
    // An address on which nothing listens.
    std::string closed_url(std::string_view path) const;
    // An address whose port takes connections but never answers (not even a TLS handshake).
    std::string mute_url(std::string_view path) const;
    std::vector<ReceivedRequest> requests() const;
    // The certificate authority that signed the server's certificate (WrongHost), else empty.
    const std::string& authority() const noexcept { return authority_; }
    std::uint16_t port() const noexcept { return port_; }

private:
    std::filesystem::path folder_;
    std::FILE* pipe_ = nullptr;
    std::string scheme_;
    std::uint16_t port_ = 0, closed_port_ = 0, mute_port_ = 0;
    std::string authority_;
};

// The running application as the checks see it: "Tarnwick" 1.0.3 at /opt/tarnwick/tarnwick.
CheckerEnvironment test_environment(std::string_view version = "1.0.3");
// Settings with these endpoints; plain HTTP allowed.
UpdaterSettings test_settings(const std::vector<std::string>& endpoints);
// Builds the checker and runs one check.
std::expected<std::optional<PendingUpdate>, std::string> run_check(const UpdaterSettings& settings,
                                                                   const CheckerEnvironment& environment,
                                                                   CheckArgs args = {});
// A valid single-package manifest announcing `version`.
base::Json manifest_for(std::string_view version);

}  // namespace tarnwick::updater::testing
