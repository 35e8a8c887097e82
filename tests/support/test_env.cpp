// The services only tests use: a port held without listening, and setting this process's environment.
#include "tests/support/test_support.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <stdlib.h>
#endif

namespace tarnwick::testing {

// Takes the port through the platform layer in its holding use, and reduces any failure to its
// text alone.
std::expected<platform::TcpSocket, std::string> tcp_bind(std::string_view ipv4, std::uint16_t port) {
    auto socket = platform::tcp_take_port(ipv4, port, platform::PortUse::hold);
    if (!socket) return std::unexpected(std::move(socket.error().text));
    return std::move(*socket);
}

#ifdef _WIN32
// Windows takes names and values as UTF-16, so both are widened first; a null value deletes the
// variable instead of setting it.
void set_env_var(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(platform::win32::widen(name).c_str(), platform::win32::widen(value).c_str());
}

void remove_env_var(const std::string& name) {
    ::SetEnvironmentVariableW(platform::win32::widen(name).c_str(), nullptr);
}
#else
// The final 1 makes setenv replace a value that is already set.
void set_env_var(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void remove_env_var(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace tarnwick::testing
