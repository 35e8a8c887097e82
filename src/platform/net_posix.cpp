#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/try.hpp"
#include "platform/posix_error.hpp"
#include "platform/unique_fd.hpp"

namespace tarnwick::platform {
namespace {

using posix::errno_text;
using posix::UniqueFd;

[[nodiscard]] std::expected<sockaddr_in, std::string> ipv4_address(std::string_view ipv4, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::string host(ipv4);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return std::unexpected("invalid IPv4 address: " + host);
    return addr;
}

TcpSocket adopt(UniqueFd fd) {
    TcpSocket socket(fd.get());
    (void)fd.release_ownership();
    return socket;
}

// What a failed socket, bind or listen call means for a loopback port.
PortError port_error(int err) {
    PortFailure kind = PortFailure::taken;
    switch (err) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EACCES:
        case EPERM:
            kind = PortFailure::no_socket;
            break;
        case EAFNOSUPPORT:
        case EADDRNOTAVAIL:
            kind = PortFailure::no_family;
            break;
        default:
            break;
    }
    return PortError{kind, errno_text(err)};
}

}  // namespace

void TcpSocket::close() noexcept {
    if (open_) ::close(socket_);
    open_ = false;
}

std::uint16_t TcpSocket::local_port() const {
    if (!open_) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

std::expected<void, std::string> tcp_connect_timeout(std::string_view ipv4, std::uint16_t port,
                                                     std::chrono::milliseconds timeout) {
    const auto addr = TARNWICK_TRY(ipv4_address(ipv4, port));
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(errno_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return {};
    if (errno != EINPROGRESS) return std::unexpected(errno_text(errno));

    // A non-blocking connect finishes when the socket turns writable; SO_ERROR then tells how.
    pollfd pfd{fd.get(), POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(errno_text(ETIMEDOUT));
        int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(errno_text(errno));
        if (r == 0) return std::unexpected(errno_text(ETIMEDOUT));
        break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno_text(errno));
    if (err != 0) return std::unexpected(errno_text(err));
    return {};
}

std::expected<TcpSocket, std::string> tcp_listen(std::string_view ipv4, std::uint16_t port) {
    auto socket = tcp_take_port(ipv4, port, PortUse::test);
    if (!socket) return std::unexpected(std::move(socket.error().text));
    return std::move(*socket);
}

std::expected<TcpSocket, PortError> tcp_take_port(std::string_view loopback, std::uint16_t port, PortUse use) {
    sockaddr_in6 addr{};
    socklen_t len = 0;
    const std::string host(loopback);
    const bool v6 = host.find(':') != std::string::npos;
    if (v6) {
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        if (::inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr) != 1)
            return std::unexpected(PortError{PortFailure::taken, "invalid IPv6 address: " + host});
        len = sizeof(sockaddr_in6);
    } else {
        auto v4 = ipv4_address(loopback, port);
        if (!v4) return std::unexpected(PortError{PortFailure::taken, v4.error()});
        std::memcpy(&addr, &*v4, sizeof *v4);
        len = sizeof(sockaddr_in);
    }
    UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Only running out of something is a socket that cannot be opened; a refused permission too (a
    // sandbox), since no port would do better.
    if (!fd) return std::unexpected(port_error(errno));
    // A test socket may bind over connections of a stopped server left in TIME_WAIT, as a plain bind
    // does on Windows; a socket that is bound or listening on the port still makes the bind fail. A
    // held port shares nothing.
    const int on = 1;
    if (use == PortUse::test && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return std::unexpected(port_error(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        // A bind refused for its address's sake means the port is held; only the others are resources.
        if (err == EACCES || err == EPERM) return std::unexpected(PortError{PortFailure::taken, errno_text(err)});
        return std::unexpected(port_error(err));
    }
    if (use == PortUse::test && ::listen(fd.get(), 128) != 0) return std::unexpected(port_error(errno));
    return adopt(std::move(fd));
}

}  // namespace tarnwick::platform
