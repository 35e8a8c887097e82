/*
 * TcpSocket's moves transfer the open flag and leave the source marked not open, and the
 * destructor closes the socket.
 */
#include "platform/net.hpp"

#include <utility>

namespace tarnwick::platform {

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : socket_(other.socket_), open_(std::exchange(other.open_, false)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    // The self-check keeps a self-move from closing the socket it is about to keep.
    if (this != &other) {
        close();
        socket_ = other.socket_;
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

TcpSocket::~TcpSocket() { close(); }

}  // namespace tarnwick::platform
