#pragma once
// TCP on loopback: a connect probe with a time-out and sockets bound to a local port.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// A socket owned by this record; closed when released. Move-only; a moved-from record is empty.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(NativeSocket socket) noexcept : socket_(socket), open_(true) {}
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();

    // The local port the socket is bound to (the chosen one when bound to port 0), or 0 if unknown.
    std::uint16_t local_port() const;
    void close() noexcept;

private:
    NativeSocket socket_{};
    bool open_ = false;
};

// Connects to ipv4:port and closes the connection at once; succeeds only when something accepted it
// within the time-out. The error is the system's text.
[[nodiscard]] std::expected<void, std::string> tcp_connect_timeout(std::string_view ipv4, std::uint16_t port,
                                                                   std::chrono::milliseconds timeout);

// A listening socket bound to ipv4:port. It fails while another socket is bound to or listening on
// the address, and succeeds over closed connections that linger there (TIME_WAIT) on every system
// (POSIX: SO_REUSEADDR, which gives the Windows behaviour of a plain bind).
[[nodiscard]] std::expected<TcpSocket, std::string> tcp_listen(std::string_view ipv4, std::uint16_t port);

// Why a loopback port could not be taken.
enum class PortFailure {
    taken,      // another socket holds the address, or it cannot be bound for any other reason
    no_family,  // the machine has no such address (no IPv6 loopback): nothing can serve it either
    no_socket,  // no socket could be opened or bound: out of descriptors, buffers or memory
};
struct PortError {
    PortFailure kind;
    std::string text;  // the system's text
};

// How a loopback port is taken.
enum class PortUse {
    // A listening test socket, made as tcp_listen makes it.
    test,
    // A socket that is bound and does not listen, and that no other socket may share (no address reuse;
    // Windows: exclusive use): connections to the address are refused while it is held.
    hold,
};

// Takes the loopback address ("127.0.0.1" or "::1") at the port as `use` says.
[[nodiscard]] std::expected<TcpSocket, PortError> tcp_take_port(std::string_view loopback, std::uint16_t port,
                                                                PortUse use);

}  // namespace tarnwick::platform
