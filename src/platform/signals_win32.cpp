#include "platform/signals.hpp"

#include <atomic>
#include <thread>

#include "platform/win32.hpp"

namespace tarnwick::platform {
namespace {

// The console's handler runs on a thread the system makes for it; it counts the request up.
std::atomic<HANDLE> g_requests{nullptr};
// Set once the watcher's owner has finished with the quit (the watcher is released), made once and
// never closed, since a handler may still be waiting on it.
HANDLE finished_event() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (HANDLE requests = g_requests.load()) ::ReleaseSemaphore(requests, 1, nullptr);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process as soon as this returns, so the orderly quit (the Exit event,
            // every server stopped) is waited for here. The system itself ends the wait when its time
            // for these events (a few seconds) is over; the job then ends what is left.
            if (HANDLE requests = g_requests.load()) {
                ::ReleaseSemaphore(requests, 1, nullptr);
                if (HANDLE finished = finished_event()) ::WaitForSingleObject(finished, INFINITE);
            }
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

struct QuitSignalWatcher::State {
    win32::UniqueHandle requests;
    win32::UniqueHandle stop;
    std::thread thread;
};

std::expected<QuitSignalWatcher, std::string> QuitSignalWatcher::start(std::function<void()> on_quit) {
    auto state = std::make_unique<State>();
    state->requests.reset(::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr));
    state->stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->requests || !state->stop)
        return std::unexpected("cannot create the quit-signal events: " + win32::error_text(::GetLastError()));
    if (!finished_event())
        return std::unexpected("cannot create the quit-signal events: " + win32::error_text(::GetLastError()));
    HANDLE expected = nullptr;
    if (!g_requests.compare_exchange_strong(expected, state->requests.get()))
        return std::unexpected(std::string("a quit-signal watcher is already running"));
    ::ResetEvent(finished_event());
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        g_requests.store(nullptr);
        return std::unexpected("cannot install the console handler: " + win32::error_text(::GetLastError()));
    }
    state->thread =
        std::thread([requests = state->requests.get(), stop = state->stop.get(), on_quit = std::move(on_quit)] {
            const HANDLE handles[] = {stop, requests};
            for (;;) {
                const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
                if (r != WAIT_OBJECT_0 + 1) return;
                on_quit();
            }
        });
    return QuitSignalWatcher(std::move(state));
}

QuitSignalWatcher::QuitSignalWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
QuitSignalWatcher::QuitSignalWatcher(QuitSignalWatcher&&) noexcept = default;

QuitSignalWatcher::~QuitSignalWatcher() {
    if (!state_) return;
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    g_requests.store(nullptr);
    ::SetEvent(state_->stop.get());
    state_->thread.join();
    ::SetEvent(finished_event());
}

}  // namespace tarnwick::platform
