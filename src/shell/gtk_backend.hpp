#pragma once
// The real window-system back-end: GTK windows with one web view each.
#include <memory>

#include "shell/backend.hpp"

namespace tarnwick::shell {

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace tarnwick::shell
