#include "updater/install.hpp"

#include <algorithm>
#include <cstdio>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/beneath.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/handoff.hpp"
#include "platform/process.hpp"
#include "platform/tempdir.hpp"
#include "updater/archive.hpp"
#include "updater/pending_update.hpp"

namespace tarnwick::updater {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The first top-level entry, in the order the file system lists them, whose extension is exactly
// "exe" or "msi" and that leads to a regular file inside the folder (a folder named "x.exe" is not an
// installer, nor is a link to something outside). An "exe" is started itself, so it must be a
// program the system can start (on POSIX: one with execute permission); an "msi" goes to msiexec.
[[nodiscard]] std::expected<std::pair<PackageKind, std::filesystem::path>, std::string> find_installer(
    const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto extension = it->path().extension();
        if (extension != ".exe" && extension != ".msi") continue;
        const auto resolved = TARNWICK_TRY(platform::resolve_beneath(folder, it->path().filename()));
        if (resolved != platform::BeneathKind::Regular) continue;
        const auto kind = extension == ".exe" ? PackageKind::Nsis : PackageKind::Msi;
        if (kind == PackageKind::Nsis && !platform::can_start_program(it->path())) continue;
        return std::pair{kind, it->path()};
    }
    if (ec) return std::unexpected(ec.message());
    return std::unexpected(std::string(kBinaryNotFoundText));
}

// Removes a work folder whose installation failed, unless it is kept.
class WorkFolderGuard {
public:
    explicit WorkFolderGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~WorkFolderGuard() {
        if (folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    WorkFolderGuard(const WorkFolderGuard&) = delete;
    WorkFolderGuard& operator=(const WorkFolderGuard&) = delete;
    void keep() noexcept { folder_.clear(); }

private:
    std::filesystem::path folder_;
};

std::vector<std::string> without_program(const std::vector<std::string>& args) {
    return args.empty() ? std::vector<std::string>{} : std::vector<std::string>(args.begin() + 1, args.end());
}

}  // namespace

std::expected<PackageKind, std::string> detect_package_kind(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
        return PackageKind::Zip;
    if (starts_with(bytes, {0x4D, 0x5A})) return PackageKind::Nsis;
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
    return std::unexpected(std::string(kInvalidBinaryFormatText));
}

InstallRequest InstallRequest::from(const PendingUpdate& update) {
    return InstallRequest{
        .app_name = update.app_name,
        .version = update.version,
        .mode = update.settings.windows.install_mode,
        .installer_args = update.installer_args,
        .program_args = update.args,
        .before_exit = update.before_exit,
    };
}

InstallServices InstallServices::system() {
    return InstallServices{
        .temp_dir = [] { return platform::temp_dir(); },
        .env_var = [](const char* name) -> std::optional<std::string> {
            auto value = platform::env_var_os(name);
            if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
            return value;
        },
        .hand_off =
            [](const HandOff& hand_off) {
                platform::shell_execute_open(hand_off.command.program, hand_off.command.parameters);
            },
        .exit =
            [](int code) {
                // Buffered output is written as a normal exit would; nothing else of the process runs.
                std::fflush(nullptr);
                platform::exit_process(code);
            },
    };
}

std::expected<void, std::string> install_package(const InstallRequest& request, std::span<const std::uint8_t> bytes,
                                                 const InstallServices& services) {
    const PackageKind kind = TARNWICK_TRY(detect_package_kind(bytes));

    const std::filesystem::path temp = TARNWICK_TRY(services.temp_dir());
    const std::string stem = request.app_name + "-" + request.version;
    const std::filesystem::path folder = TARNWICK_TRY(platform::make_private_dir(temp, stem + "-updater-"));
    WorkFolderGuard cleanup(folder);

    PackageKind installer_kind = kind;
    std::filesystem::path installer;
    if (kind == PackageKind::Zip) {
        TARNWICK_TRY(extract_zip(bytes, folder));
        std::tie(installer_kind, installer) = TARNWICK_TRY(find_installer(folder));
    } else {
        installer =
            folder / platform::path_from_utf8(stem + (kind == PackageKind::Nsis ? "-installer.exe" : "-installer.msi"));
        TARNWICK_TRY(platform::write_new_file(installer, bytes));
    }

    const auto current_args = without_program(request.program_args);
    // The command is UTF-8 text; the path's own narrow form is the ANSI code page's on Windows.
    std::string installer_text = platform::path_to_utf8(installer);
    InstallerCommand command =
        installer_kind == PackageKind::Nsis
            ? nsis_command(std::move(installer_text), request.mode, current_args, request.installer_args)
            : msi_command(installer_text, request.mode, current_args, request.installer_args,
                          services.env_var("SYSTEMROOT"));

    // From here the installer owns the folder: it stays on disk, whatever the hand-off does.
    cleanup.keep();
    if (request.before_exit) request.before_exit();
    services.hand_off(HandOff{installer_kind, folder, installer, std::move(command)});
    services.exit(0);
    return {};
}

}  // namespace tarnwick::updater
