#include "updater/installer_args.hpp"

#include <vector>

#include "base/utf8.hpp"

namespace tarnwick::updater {
namespace {

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The Windows command-line rules: an argument that is empty or holds one of `quote_if` is put in
// double quotes; a quote inside is escaped with a backslash, and the backslashes before it (and those
// before the closing quote) are doubled; other backslashes stay as they are.
std::string quote_windows_arg(std::string_view arg, std::string_view quote_if) {
    const bool quote = arg.empty() || arg.find_first_of(quote_if) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes before a quote are doubled and the quote itself is escaped.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

}  // namespace

std::string escape_nsis_arg(std::string_view raw) { return quote_windows_arg(base::utf8_lossy(raw), " \t/"); }

std::string escape_msi_arg(std::string_view raw) {
    std::string arg = base::utf8_lossy(raw);
    if (arg.empty()) return R"("""")";
    if (arg.find_first_of(" \"") == std::string::npos) return arg;
    arg = replace_all(std::move(arg), "\"", R"("""")");
    const auto equals = arg.find('=');
    if (arg.starts_with('-') && equals != std::string::npos)
        return arg.substr(0, equals) + R"(="")" + arg.substr(equals + 1) + R"("")";
    return R"("")" + arg + R"("")";
}

InstallerCommand nsis_command(std::string installer_path, InstallMode mode, std::span<const std::string> current_args,
                              std::span<const std::string> installer_args) {
    std::vector<std::string> parts;
    switch (mode) {
        case InstallMode::Passive: parts = {"/P", "/R"}; break;
        case InstallMode::Quiet: parts = {"/S", "/R"}; break;
        case InstallMode::BasicUi: break;
    }
    parts.insert(parts.end(), {"/UPDATE", "/ARGS"});
    for (const auto& arg : current_args) parts.push_back(escape_nsis_arg(arg));
    parts.insert(parts.end(), installer_args.begin(), installer_args.end());
    return {std::move(installer_path), join(parts)};
}

InstallerCommand msi_command(std::string_view package_path, InstallMode mode, std::span<const std::string> current_args,
                             std::span<const std::string> installer_args,
                             const std::optional<std::string>& system_root) {
    std::vector<std::string> escaped;
    for (const auto& arg : current_args) escaped.push_back(escape_msi_arg(arg));

    const char* ui = mode == InstallMode::Quiet ? "/quiet" : mode == InstallMode::BasicUi ? "/qb+" : "/passive";
    // The path is one argument even when it holds a space ("C:\\Users\\John Smith\\...").
    std::vector<std::string> parts{"/i", quote_windows_arg(package_path, " \t"), ui, "/promptrestart"};
    parts.insert(parts.end(), installer_args.begin(), installer_args.end());
    parts.push_back("AUTOLAUNCHAPP=True");
    parts.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");

    std::string program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    return {std::move(program), join(parts)};
}

}  // namespace tarnwick::updater
