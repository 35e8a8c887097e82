/*
 * On Windows the guard does nothing, and both pointers stay null.
 */
#include "platform/locale.hpp"

namespace tarnwick::platform {

ThreadUtf8Locale::ThreadUtf8Locale() noexcept = default;
ThreadUtf8Locale::~ThreadUtf8Locale() = default;

}  // namespace tarnwick::platform
