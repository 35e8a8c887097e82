#pragma once
// The system's temporary folder, private work folders in it, and files written into them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The system's temporary folder (POSIX: $TMPDIR, else /tmp; Windows: GetTempPathW).
[[nodiscard]] std::expected<std::filesystem::path, std::string> temp_dir();

// Makes a new folder `<parent>/<prefix>XXXXXX`, the six characters drawn at random from [A-Za-z0-9].
// The folder is created exclusively and readable by its owner only (POSIX mode 0700); a name that is
// taken is drawn again. The error is the system's I/O text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                                 std::string_view prefix);

// Writes a new file that must not exist yet (a link in its place is refused), owner-only and, on POSIX,
// executable by its owner so that the hand-off can start it. The error is the system's I/O text.
[[nodiscard]] std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                              std::span<const std::uint8_t> bytes);

}  // namespace tarnwick::platform
