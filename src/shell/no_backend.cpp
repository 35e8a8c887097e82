// The back-end of a build without a window system back-end: there is none, and building an
// application without one injected fails with the core's own error.
#include "shell/backend.hpp"

namespace tarnwick::shell {

std::unique_ptr<Backend> make_default_backend() { return nullptr; }

}  // namespace tarnwick::shell
