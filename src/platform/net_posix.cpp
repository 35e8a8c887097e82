#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

[[nodiscard]] std::expected<UniqueFd, std::string> bound_socket(std::string_view ipv4, std::uint16_t port,
                                                                bool reuse_address) {
    auto addr = ipv4_address(ipv4, port);
    if (!addr) return std::unexpected(addr.error());
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_text(errno));
    // Lets the bind succeed over connections of a stopped server left in TIME_WAIT, as a plain bind
    // does on Windows; a socket that is bound or listening on the port still makes the bind fail.
    const int on = 1;
    if (reuse_address && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return std::unexpected(errno_text(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return std::unexpected(errno_text(errno));
    return fd;
}

TcpSocket adopt(UniqueFd fd) {
    TcpSocket socket(fd.get());
    (void)fd.release_ownership();
    return socket;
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
    auto addr = ipv4_address(ipv4, port);
    if (!addr) return std::unexpected(addr.error());
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(errno_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) return {};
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
    auto fd = bound_socket(ipv4, port, true);
    if (!fd) return std::unexpected(fd.error());
    if (::listen(fd->get(), 128) != 0) return std::unexpected(errno_text(errno));
    return adopt(std::move(*fd));
}

std::expected<TcpSocket, std::string> tcp_bind(std::string_view ipv4, std::uint16_t port) {
    auto fd = bound_socket(ipv4, port, false);
    if (!fd) return std::unexpected(fd.error());
    return adopt(std::move(*fd));
}

}  // namespace tarnwick::platform
