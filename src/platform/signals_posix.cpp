#include "platform/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace tarnwick::platform {
namespace {

// SIGHUP is what a closed terminal sends: it must end the run as cleanly as the other two.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStopByte = 0;

// The handler may only make async-signal-safe calls, so it just writes the signal number to a pipe.
std::atomic<int> g_write_fd{-1};

extern "C" void on_quit_signal(int signal_number) {
    const int saved_errno = errno;
    const int fd = g_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] auto n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

std::string system_error(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

struct QuitSignalWatcher::State {
    int read_fd = -1;
    int write_fd = -1;
    struct sigaction previous[std::size(kQuitSignals)] = {};
    std::thread thread;
};

std::expected<QuitSignalWatcher, std::string> QuitSignalWatcher::start(std::function<void()> on_quit) {
    int expected_fd = -1;
    auto state = std::make_unique<State>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error("cannot create the quit-signal pipe"));
    state->read_fd = fds[0];
    state->write_fd = fds[1];
    // A full pipe must never block the handler; requests beyond its capacity add nothing anyway.
    ::fcntl(state->write_fd, F_SETFL, O_NONBLOCK);
    if (!g_write_fd.compare_exchange_strong(expected_fd, state->write_fd)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::unexpected(std::string("a quit-signal watcher is already running"));
    }
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i)
        ::sigaction(kQuitSignals[i], &action, &state->previous[i]);

    state->thread = std::thread([fd = state->read_fd, on_quit = std::move(on_quit)] {
        for (;;) {
            unsigned char byte = 0;
            const auto n = ::read(fd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == kStopByte) return;
            on_quit();
        }
    });
    return QuitSignalWatcher(std::move(state));
}

QuitSignalWatcher::QuitSignalWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
QuitSignalWatcher::QuitSignalWatcher(QuitSignalWatcher&&) noexcept = default;

QuitSignalWatcher::~QuitSignalWatcher() {
    if (!state_) return;
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i)
        ::sigaction(kQuitSignals[i], &state_->previous[i], nullptr);
    g_write_fd.store(-1);
    // The write end is blocking-free; retry until the stop byte is in, so the thread surely ends.
    while (::write(state_->write_fd, &kStopByte, 1) != 1 && (errno == EINTR || errno == EAGAIN))
        std::this_thread::yield();
    state_->thread.join();
    ::close(state_->read_fd);
    ::close(state_->write_fd);
}

}  // namespace tarnwick::platform
