#pragma once
// Installation of a verified package: package kind, work folder, installer file, command line,
// hand-off to the system and the end of the process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/installer_args.hpp"
#include "updater/settings.hpp"

namespace tarnwick::updater {

struct PendingUpdate;

enum class PackageKind { Zip, Nsis, Msi };

inline constexpr std::string_view kInvalidBinaryFormatText = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotFoundText = "binary for the current target not found in the archive";

// The kind from the package's first bytes: ZIP local/end/spanned signatures, "MZ" for an NSIS
// installer, the compound-file signature for MSI; anything else is "invalid updater binary format".
[[nodiscard]] std::expected<PackageKind, std::string> detect_package_kind(std::span<const std::uint8_t> bytes);

// What an installation needs to know about the update.
struct InstallRequest {
    std::string app_name;
    std::string version;  // the announced version
    InstallMode mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::vector<std::string> program_args;  // the running program's command line, the program first
    std::function<void()> before_exit;

    static InstallRequest from(const PendingUpdate& update);
};

// What is handed to the system's "open" action.
struct HandOff {
    PackageKind kind;  // of the installer itself (never Zip)
    std::filesystem::path work_folder;
    std::filesystem::path installer;  // the file inside the work folder
    InstallerCommand command;
};

// The operating-system services of an installation; tests replace them to record the hand-off and
// the exit code instead of leaving the test process (the page commands use a value of this type
// managed in the application when there is one).
struct InstallServices {
    std::function<std::expected<std::filesystem::path, std::string>()> temp_dir;
    std::function<std::optional<std::string>(const char* name)> env_var;  // a set, valid UTF-8 value
    std::function<void(const HandOff&)> hand_off;
    std::function<void(int code)> exit;

    // The real ones: the system's temporary folder, the process environment, the system's "open"
    // action and the immediate end of the process.
    static InstallServices system();
};

// Prepares the installer of a verified package, runs the before-exit hook, hands the installer to
// the system and ends the process with exit code 0. Returns with an error when the package cannot be
// prepared; returns normally only when `services.exit` does (tests).
[[nodiscard]] std::expected<void, std::string> install_package(
    const InstallRequest& request, std::span<const std::uint8_t> bytes,
    const InstallServices& services = InstallServices::system());

}  // namespace tarnwick::updater
