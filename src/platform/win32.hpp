#pragma once
// Internal to the Windows implementation files: UTF-16 text, the system's error texts and handle owners.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/system_error.hpp"

namespace tarnwick::platform::win32 {

// UTF-8 to UTF-16. A lone surrogate encoded the generalised way (three bytes, as `narrow` writes it)
// comes back as that surrogate, so text read from the system goes back to it unchanged; other
// ill-formed bytes become U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8, lossless: a lone surrogate is kept in the generalised three-byte form, which the
// portable code treats as not valid Unicode.
std::string narrow(std::wstring_view text);

// The system's text for an error code, without the trailing line break ("Access is denied.").
std::string error_text(DWORD code);

// The code with its portable kind and the system's text.
SystemError system_error(DWORD code);

// A move-only owner of one kernel handle; null and INVALID_HANDLE_VALUE both count as empty.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) noexcept : h_(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() noexcept { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) noexcept {
        if (*this) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace tarnwick::platform::win32
