#include "platform/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <cstring>
#include <mutex>

#include "base/try.hpp"
#include "platform/win32.hpp"

namespace tarnwick::platform {
namespace {

// Winsock is started once for the whole process, on first use, and never shut down.
std::expected<void, std::string> ensure_winsock() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) return std::unexpected(win32::error_text(static_cast<DWORD>(result)));
    return {};
}

std::string last_error() { return win32::error_text(static_cast<DWORD>(::WSAGetLastError())); }

std::expected<sockaddr_in, std::string> ipv4_address(std::string_view ipv4, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::string host(ipv4);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return std::unexpected("invalid IPv4 address: " + host);
    return addr;
}

// A socket owned here until it is handed to a TcpSocket.
struct SocketOwner {
    SOCKET s = INVALID_SOCKET;
    ~SocketOwner() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
    SOCKET release() { return std::exchange(s, INVALID_SOCKET); }
};

std::expected<TcpSocket, std::string> listening_socket(std::string_view ipv4, std::uint16_t port) {
    TARNWICK_TRY(ensure_winsock());
    const auto addr = TARNWICK_TRY(ipv4_address(ipv4, port));
    SocketOwner owner{::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
    if (owner.s == INVALID_SOCKET) return std::unexpected(last_error());
    if (::bind(owner.s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(last_error());
    if (::listen(owner.s, 128) != 0) return std::unexpected(last_error());
    return TcpSocket(static_cast<NativeSocket>(owner.release()));
}

// A connection to a loopback port where nothing listens is refused with a reset, but Windows sends
// its SYN again twice (about 2 s in all) before it reports the refusal, so a probe of a free port
// would wait out its whole time-out. Without SYN retransmissions the refusal is reported at once.
// SIO_TCP_INITIAL_RTO with TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS is documented from Windows 8 on, so
// it holds on Windows 10 and 11; it affects this socket only, and a connection that is accepted
// is not affected. A system that refuses the request (Wine) keeps its own behaviour, which is why the
// result is not examined.
void report_refusal_at_once(SOCKET s) {
    TCP_INITIAL_RTO_PARAMETERS params{};
    params.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
    params.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD returned = 0;
    (void)::WSAIoctl(s, SIO_TCP_INITIAL_RTO, &params, sizeof params, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

void TcpSocket::close() noexcept {
    if (open_) ::closesocket(static_cast<SOCKET>(socket_));
    open_ = false;
}

std::uint16_t TcpSocket::local_port() const {
    if (!open_) return 0;
    sockaddr_in addr{};
    int len = sizeof addr;
    if (::getsockname(static_cast<SOCKET>(socket_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

std::expected<void, std::string> tcp_connect_timeout(std::string_view ipv4, std::uint16_t port,
                                                     std::chrono::milliseconds timeout) {
    TARNWICK_TRY(ensure_winsock());
    const auto addr = TARNWICK_TRY(ipv4_address(ipv4, port));
    SocketOwner owner{::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
    if (owner.s == INVALID_SOCKET) return std::unexpected(last_error());
    report_refusal_at_once(owner.s);
    u_long nonblocking = 1;
    if (::ioctlsocket(owner.s, FIONBIO, &nonblocking) != 0) return std::unexpected(last_error());
    if (::connect(owner.s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return {};
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_error());

    // A non-blocking connect finishes when the socket turns writable (success) or reports an
    // exception (failure, its code in SO_ERROR).
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(win32::error_text(WSAETIMEDOUT));
        WSAPOLLFD pfd{owner.s, POLLWRNORM, 0};
        const int r = ::WSAPoll(&pfd, 1, static_cast<INT>(left.count()));
        if (r < 0) return std::unexpected(last_error());
        if (r == 0) return std::unexpected(win32::error_text(WSAETIMEDOUT));
        if (pfd.revents & (POLLERR | POLLHUP)) {
            int err = 0;
            int len = sizeof err;
            if (::getsockopt(owner.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
                return std::unexpected(last_error());
            return std::unexpected(win32::error_text(static_cast<DWORD>(err != 0 ? err : WSAECONNREFUSED)));
        }
        if (pfd.revents & POLLWRNORM) return {};
    }
}

std::expected<TcpSocket, std::string> tcp_listen(std::string_view ipv4, std::uint16_t port) {
    return listening_socket(ipv4, port);
}

namespace {

// What a failed WSAStartup, socket, bind or listen call means for a loopback port.
PortError port_error(int code) {
    PortFailure kind = PortFailure::taken;
    switch (code) {
        case WSAEMFILE:
        case WSAENOBUFS:
        case WSA_NOT_ENOUGH_MEMORY:
        case WSAEACCES:
        case WSASYSNOTREADY:
        case WSAVERNOTSUPPORTED:
        case WSAEPROCLIM:
            kind = PortFailure::no_socket;
            break;
        case WSAEAFNOSUPPORT:
        case WSAEADDRNOTAVAIL:
            kind = PortFailure::no_family;
            break;
        default:
            break;
    }
    return PortError{kind, win32::error_text(static_cast<DWORD>(code))};
}

}  // namespace

std::expected<TcpSocket, PortError> tcp_take_port(std::string_view loopback, std::uint16_t port, PortUse use) {
    if (auto ok = ensure_winsock(); !ok) return std::unexpected(PortError{PortFailure::no_socket, ok.error()});
    sockaddr_in6 addr{};
    int len = 0;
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
    SocketOwner owner{
        ::WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
    if (owner.s == INVALID_SOCKET) return std::unexpected(port_error(::WSAGetLastError()));
    // A held port is shared with nobody: without exclusive use another socket that asks for address
    // reuse could bind the same address, and a wildcard bind could take its connections.
    const BOOL on = TRUE;
    if (use == PortUse::hold &&
        ::setsockopt(owner.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return std::unexpected(port_error(::WSAGetLastError()));
    if (::bind(owner.s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int code = ::WSAGetLastError();
        // A bind refused for its address's sake means the port is held; only the others are resources.
        if (code == WSAEACCES) return std::unexpected(PortError{PortFailure::taken, win32::error_text(static_cast<DWORD>(code))});
        return std::unexpected(port_error(code));
    }
    if (use == PortUse::test && ::listen(owner.s, 128) != 0) return std::unexpected(port_error(::WSAGetLastError()));
    return TcpSocket(static_cast<NativeSocket>(owner.release()));
}

}  // namespace tarnwick::platform
