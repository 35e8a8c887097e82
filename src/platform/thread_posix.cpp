/*
 * POSIX thread start-up without folder switching. spawn_and_join creates a pthread with a stack
 * rounded up to whole pages, and trampoline names it before running the body. The join comes
 * before the return, which keeps the Start record and its pointers to name and body alive for the
 * thread's whole life.
 */
#include "platform/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include "platform/posix_error.hpp"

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
    if (size % page != 0 && size <= SIZE_MAX - page) size += page - size % page;
    int err = ::pthread_attr_setstacksize(&attr, size);
    pthread_t thread{};
    Start start{&name, &body};
    // Creation runs only if the stack size was accepted; a rejected size is returned as the system
    // error.
    if (err == 0) err = ::pthread_create(&thread, &attr, trampoline, &start);
    ::pthread_attr_destroy(&attr);
    if (err != 0) return std::unexpected(posix::system_error(err));
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace tarnwick::platform
