#include "shell/download_name.hpp"

#include <fmt/format.h>

namespace tarnwick::shell {

std::string download_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "download";
    std::string result(name);
    // A control character has no place in a file name a person will look for.
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    return result;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

}  // namespace tarnwick::shell
