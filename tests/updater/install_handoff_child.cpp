// A program that installs the package file named by its argument with the real hand-off and the
// real end of the process. It prints "before-exit" from the before-exit hook and "returned" if the
// installation ever comes back. A descriptor it keeps open is named in LEAK_FD for the installer to
// look for.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "updater/install.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Opened without close-on-exec: the hand-off must still not pass it on.
    std::FILE* kept = std::fopen(argv[1], "rb");
    if (kept == nullptr) return 3;
    setenv("LEAK_FD", std::to_string(fileno(kept)).c_str(), 1);

    tarnwick::updater::InstallRequest request{
        .app_name = "Tarnwick",
        .version = "1.2.0",
        .mode = tarnwick::updater::InstallMode::Passive,
        .installer_args = {"/D=C:\\Apps"},
        .program_args = {argv[0], "--open", "My File.txt"},
        .before_exit = [] { std::printf("before-exit\n"); },
    };
    const auto result = tarnwick::updater::install_package(request, package);
    std::printf("returned %s\n", result ? "" : result.error().c_str());
    return 1;
}
