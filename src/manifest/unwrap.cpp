/*
 * Raises a fatal error whose message shows the error text in quoted, escaped form.
 */
#include "manifest/unwrap.hpp"

#include <fmt/format.h>

#include "platform/fatal.hpp"

namespace tarnwick::manifest {

void fail_unexpected_error(const std::string& error) {
    platform::fatal(fmt::format("unexpected error result: {:?}", error));
}

}  // namespace tarnwick::manifest
