/*
 * Reads a variable through the wide-character API and narrows it to a string.
 */
#include "platform/env.hpp"

#include <vector>

#include "platform/win32.hpp"

namespace tarnwick::platform {

std::optional<std::string> env_var_os(const std::string& name) {
    const std::wstring wide = win32::widen(name);
    std::vector<wchar_t> buf(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        // Zero means unset or empty; the last error, cleared beforehand, tells them apart.
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return win32::narrow(std::wstring_view(buf.data(), n));
        // n is then the size needed including the terminator, so the retry fits.
        buf.resize(n);
    }
}

}  // namespace tarnwick::platform
