#pragma once
// Internal to the POSIX implementation files: a move-only owner of one file descriptor.
#include <unistd.h>

#include <utility>

namespace tarnwick::platform::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes the descriptor now, for a caller that must know whether the close succeeded: false when
    // it failed (errno tells why). The owner is empty afterwards either way.
    bool close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }
    // Gives the descriptor up without closing it.
    int release_ownership() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace tarnwick::platform::posix
