#include "platform/process.hpp"

namespace tarnwick::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : native_(std::exchange(other.native_, NativeProcess{})), exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        native_ = std::exchange(other.native_, NativeProcess{});
        exit_ = std::exchange(other.exit_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

}  // namespace tarnwick::platform
