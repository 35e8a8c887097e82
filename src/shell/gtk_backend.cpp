#include "shell/backend.hpp"

namespace tarnwick::shell {
std::unique_ptr<Backend> make_gtk_backend() { return nullptr; }
}  // namespace tarnwick::shell
