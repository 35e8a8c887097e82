#include "platform/thread.hpp"

#include <process.h>

#include "platform/win32.hpp"

namespace tarnwick::platform {
namespace {

struct Start {
    const std::string* name;
    const std::function<void()>* body;
};

// Names the thread for debuggers where the system can (Windows 10 1607 and later); looked up at run
// time, as the headers of this tool chain do not declare it.
void describe_thread(const std::string& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set) set(::GetCurrentThread(), win32::widen(name).c_str());
}

unsigned __stdcall trampoline(void* arg) {
    auto* start = static_cast<Start*>(arg);
    set_current_thread_name(*start->name);
    describe_thread(*start->name);
    (*start->body)();
    return 0;
}

}  // namespace

std::expected<void, SystemError> spawn_and_join(const std::string& name, std::size_t stack_bytes,
                                                const std::function<void()>& body) {
    Start start{&name, &body};
    if (stack_bytes > 0xFFFFFFFFu) return std::unexpected(win32::system_error(ERROR_NOT_ENOUGH_MEMORY));
    // The size reserved for the stack, not merely its first commit.
    const uintptr_t h = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), trampoline, &start,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) return std::unexpected(win32::system_error(::GetLastError()));
    win32::UniqueHandle thread(reinterpret_cast<HANDLE>(h));
    ::WaitForSingleObject(thread.get(), INFINITE);
    return {};
}

std::expected<void, std::string> run_in_folder(const std::string&, const std::filesystem::path& folder,
                                               const std::function<void(const std::filesystem::path&)>& body) {
    // The working folder belongs to the whole process here: changing it would move every thread (and
    // the folder servers start in), so the body is given the folder to put before its paths instead.
    body(folder);
    return {};
}

}  // namespace tarnwick::platform
