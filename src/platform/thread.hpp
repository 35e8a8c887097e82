#pragma once
// A named thread with a chosen stack size that the caller joins at once.
#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/system_error.hpp"

namespace tarnwick::platform {

// Starts body on a new thread named `name` with a stack of `stack_bytes` and waits until it ends.
// The body must not throw. Fails only when the thread cannot be created.
[[nodiscard]] std::expected<void, SystemError> spawn_and_join(const std::string& name, std::size_t stack_bytes,
                                                              const std::function<void()>& body);

// Runs `body` with relative paths resolved from `folder` for it alone, and waits until it ends. POSIX: on
// a thread named `name` that takes file-system attributes of its own (unshare(CLONE_FS)) and changes
// into the folder, so that the process and its other threads keep their working folder; `body` gets
// an empty base. Windows keeps one working folder per process: `body` runs on the calling thread and
// gets `folder` as the base to put before its paths. An exception from `body` reaches the caller.
// The error is the system's text when the thread or its working folder cannot be set up.
[[nodiscard]] std::expected<void, std::string> run_in_folder(
    const std::string& name, const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path& base)>& body);

template <class T>
using ThreadOutcome = std::expected<T, FatalError>;

// Runs body on its own thread and joins it. A fatal error (or any exception) in the body stops at the
// thread's boundary: it is reported there naming that thread and becomes the inner error. The outer
// error is the system error in its diagnostic form when the thread cannot be started.
template <class F, class T = std::invoke_result_t<F&>>
[[nodiscard]] std::expected<ThreadOutcome<T>, std::string> run_on_thread(const std::string& name,
                                                                         std::size_t stack_bytes, F&& body) {
    std::optional<ThreadOutcome<T>> outcome;
    auto fail = [&outcome](const FatalError& error) {
        report_fatal(error);
        outcome.emplace(std::unexpected(error));
    };
    auto started = spawn_and_join(name, stack_bytes, [&] {
        try {
            if constexpr (std::is_void_v<T>) {
                body();
                outcome.emplace();
            } else {
                outcome.emplace(body());
            }
        } catch (const FatalError& error) {
            fail(error);
        } catch (const std::exception& error) {
            fail(FatalError(error.what()));
        } catch (...) {
            fail(FatalError("unknown failure"));
        }
    });
    if (!started) return std::unexpected(started.error().diagnostic());
    return std::move(*outcome);
}

}  // namespace tarnwick::platform
