/*
 * Linux threads for the platform layer. spawn_and_join starts a pthread with a page-rounded stack,
 * names it through trampoline and joins it before returning, so the Start record and the body it
 * points to stay alive throughout. run_in_folder builds on it, running the body on such a thread
 * with a working folder of its own.
 */
#include "platform/thread.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/posix_error.hpp"
#include "platform/unique_fd.hpp"

namespace tarnwick::platform {
namespace {

struct Start {
    const std::string* name;
    const std::function<void()>* body;
};

void* trampoline(void* arg) {
    auto* start = static_cast<Start*>(arg);
    set_current_thread_name(*start->name);
    // The system keeps at most 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), start->name->substr(0, 15).c_str());
    (*start->body)();
    return nullptr;
}

}  // namespace

std::expected<void, SystemError> spawn_and_join(const std::string& name, std::size_t stack_bytes,
                                                const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int err = ::pthread_attr_init(&attr)) return std::unexpected(posix::system_error(err));
    // The system wants whole pages.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t size = stack_bytes;
    // Rounds up to whole pages unless that would overflow; for example, 10000 bytes with 4096-byte
    // pages becomes 12288.
    if (size % page != 0 && size <= SIZE_MAX - page) size += page - size % page;
    int err = ::pthread_attr_setstacksize(&attr, size);
    pthread_t thread{};
    Start start{&name, &body};
    // A rejected stack size skips creation. The attributes are destroyed either way, since the new
    // thread no longer needs them.
    if (err == 0) err = ::pthread_create(&thread, &attr, trampoline, &start);
    ::pthread_attr_destroy(&attr);
    if (err != 0) return std::unexpected(posix::system_error(err));
    ::pthread_join(thread, nullptr);
    return {};
}

std::expected<void, std::string> run_in_folder(const std::string& name, const std::filesystem::path& folder,
                                               const std::function<void(const std::filesystem::path&)>& body) {
    // O_PATH opens the folder only as a reference for fchdir, and a failure here is reported
    // before any thread starts.
    posix::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(posix::errno_text(errno));
    int failed = 0;
    std::exception_ptr thrown;
    constexpr std::size_t kStackBytes = 8 * 1024 * 1024;
    auto ran = spawn_and_join(name, kStackBytes, [&] {
        // Threads share one working folder; after CLONE_FS is undone for this thread, its fchdir
        // moves it alone.
        if (::unshare(CLONE_FS) != 0 || ::fchdir(dir.get()) != 0) {
            failed = errno;
            return;
        }
        try {
            body({});
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    // Reports in this order: a thread that never started, then an exception from body rethrown on
    // the calling thread, then a failed unshare or fchdir.
    if (!ran) return std::unexpected(ran.error().diagnostic());
    if (thrown) std::rethrow_exception(thrown);
    if (failed != 0) return std::unexpected(posix::errno_text(failed));
    return {};
}

}  // namespace tarnwick::platform
