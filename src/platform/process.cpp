/*
 * Platform-independent members of ChildProcess and AdoptedReaper: moves hand the record over and
 * leave the source empty, and the reaper thread runs reap_adopted_processes under its mutex every
 * 250 ms until a stop is requested or a round returns false.
 */
#include "platform/process.hpp"

#include <chrono>

#include "platform/fatal.hpp"

namespace tarnwick::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : native_(std::exchange(other.native_, NativeProcess{})), exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The record being overwritten is released first, so its child is reaped or queued for
        // reaping rather than dropped.
        release();
        native_ = std::exchange(other.native_, NativeProcess{});
        exit_ = std::exchange(other.exit_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

AdoptedReaper::AdoptedReaper()
    : thread_([this](std::stop_token stop) {
          set_current_thread_name("tarnwick-reaper");
          std::unique_lock lock(mutex_);
          while (reap_adopted_processes()) {
              // With a predicate that is always false, the wait ends by timeout or stop request;
              // the next check tells them apart.
              if (wake_.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; })) break;
              if (stop.stop_requested()) break;
          }
      }) {}

AdoptedReaper::~AdoptedReaper() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarnwick::platform
