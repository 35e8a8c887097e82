#pragma once
// The system's quit request (SIGTERM, SIGINT and SIGHUP on POSIX; the console's close events on Windows),
// handed to a callback on a thread of its own. One watcher at a time per process.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::platform {

class QuitSignalWatcher {
public:
    // Installs the handlers; `on_quit` runs on the watcher's thread once per request received.
    [[nodiscard]] static std::expected<QuitSignalWatcher, std::string> start(std::function<void()> on_quit);

    QuitSignalWatcher(QuitSignalWatcher&&) noexcept;
    QuitSignalWatcher& operator=(QuitSignalWatcher&&) = delete;
    // Restores the previous handlers and joins the watcher's thread. Windows: a console close, log-off
    // or shut-down waits in the system's handler until this runs (the system ends the process when that
    // handler returns), so release the watcher only once the quit's clean-up is done.
    ~QuitSignalWatcher();

    struct State;

private:
    explicit QuitSignalWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tarnwick::platform
