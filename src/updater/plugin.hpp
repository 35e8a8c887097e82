#pragma once
// The update checker plug-in "updater", with its commands "check", "download", "install" and
// "download_and_install".
#include <memory>

#include "shell/app.hpp"

namespace tarnwick::updater {

std::unique_ptr<shell::Plugin> updater_plugin_build();

}  // namespace tarnwick::updater
