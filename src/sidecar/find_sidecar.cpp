/*
 * Locates the server to start. A bundled interpreter below the executable's folder wins, and is
 * run as a module with fixed arguments. Otherwise the first existing place in a fixed list holds
 * the compiled server program. The places come from a snapshot of the executable path, working
 * directory and home variables, so find_sidecar_in can be given chosen roots. When nothing is
 * found, the list of searched places is nested in the system's own not-found text.
 */
#include "sidecar/find_sidecar.hpp"

#include <fmt/format.h>

#include <string_view>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "sidecar/sidecar_names.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoSidecarText =
    "Could not find the {} sidecar. Looked next to the executable, in binaries/ and dist/ relative to the "
    "working directory, and in ~/.tarnwick/.";

// -I is Python's isolated mode, -B writes no bytecode, and -m runs the named module.
const char* const kPythonArgs[] = {"-I", "-B", "-m", "tarnwick.web.server"};

}  // namespace

SidecarSearchRoots current_search_roots() {
    SidecarSearchRoots roots;
    if (auto exe = platform::current_exe()) roots.exe = std::move(*exe);
    if (auto cwd = platform::current_dir()) roots.cwd = std::move(*cwd);
    roots.home = platform::env_var_os("HOME");
    roots.userprofile = platform::env_var_os("USERPROFILE");
    return roots;
}

std::expected<SidecarSpec, std::string> find_sidecar() { return find_sidecar_in(current_search_roots()); }

std::expected<SidecarSpec, std::string> find_sidecar_in(const SidecarSearchRoots& roots) {
    // E: the executable's folder; empty (candidates then relative) when the path has no parent.
    std::optional<fs::path> exe_dir;
    // For example, "/opt/t/app" gives "/opt/t", and a bare "app" gives an empty path.
    if (roots.exe) exe_dir = roots.exe->parent_path();

    const SidecarNames& names = sidecar_names();
    // An empty folder skips the interpreter, so it is never looked for relative to the working
    // directory; the candidates below still use that empty folder.
    if (exe_dir && !exe_dir->empty()) {
        fs::path interpreter = *exe_dir;
        for (auto part : names.interpreter) interpreter /= platform::path_from_utf8(part);
        if (platform::path_is_file(interpreter)) {
            return SidecarSpec{interpreter, std::vector<std::string>(std::begin(kPythonArgs), std::end(kPythonArgs))};
        }
    }

    const fs::path name = platform::path_from_utf8(names.server);
    std::vector<fs::path> candidates;
    if (exe_dir) {
        candidates.push_back(*exe_dir / name);
        candidates.push_back(*exe_dir / "binaries" / name);
    }
    if (roots.cwd) {
        candidates.push_back(*roots.cwd / "binaries" / name);
        candidates.push_back(*roots.cwd / "dist" / name);
    }
    // HOME wins whenever it is set, even to an empty value.
    if (const auto& home = roots.home ? roots.home : roots.userprofile) {
        candidates.push_back(platform::path_from_utf8(*home) / ".tarnwick" / name);
    }
    for (auto& candidate : candidates) {
        // Any existing entry counts here, not only a regular file.
        if (platform::path_exists(candidate)) return SidecarSpec{std::move(candidate), {}};
    }
    // The outer text takes the list of searched places as its one "{}" argument.
    return std::unexpected(
        fmt::format(fmt::runtime(names.not_found), fmt::format(fmt::runtime(kNoSidecarText), names.server)));
}

}  // namespace tarnwick
