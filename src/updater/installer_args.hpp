#pragma once
// Windows installer command lines: argument escaping for NSIS and MSI installers, and the parameters
// for each install mode.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/settings.hpp"

namespace tarnwick::updater {

// One argument for an NSIS installer's command line (Windows quoting rules; "/" also forces quotes).
std::string escape_nsis_arg(std::string_view arg);
// One argument for msiexec's LAUNCHAPPARGS property.
std::string escape_msi_arg(std::string_view arg);

// What the installer hand-off starts: a program and one parameter text.
struct InstallerCommand {
    std::string program;
    std::string parameters;

    friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

// `current_args` are the running program's arguments without the program itself; `installer_args`
// are the settings' extra arguments, passed unescaped.
InstallerCommand nsis_command(std::string installer_path, InstallMode mode, std::span<const std::string> current_args,
                              std::span<const std::string> installer_args);

// `system_root` is the value of SYSTEMROOT when it is set. The package path is quoted by the Windows
// command-line rules when it holds a space or a tab, so that it stays one argument.
InstallerCommand msi_command(std::string_view package_path, InstallMode mode, std::span<const std::string> current_args,
                             std::span<const std::string> installer_args,
                             const std::optional<std::string>& system_root);

}  // namespace tarnwick::updater
