#pragma once
// Where a path inside a folder really leads: links followed, but never out of that folder.
#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::platform {

enum class BeneathKind { Regular, Directory, Other, Missing };

// What `relative` names inside `root` once every link on the way is followed, each resolved as the
// system would (a link's ".." from where the link lies on disk). A path that leaves `root` on the
// way, or a link that is absolute or loops, is an error. Missing: a component does not exist.
// POSIX: openat2 with RESOLVE_BENEATH (a kernel without it, before Linux 5.6, gets an error for every
// path). Windows: the path is opened with its links followed and judged by its final path.
[[nodiscard]] std::expected<BeneathKind, std::string> resolve_beneath(const std::filesystem::path& root,
                                                                      const std::filesystem::path& relative);

// Whether the path itself is a link, not followed. POSIX: a symbolic link. Windows: any reparse point
// (symbolic link, junction, mount point), which std::filesystem does not report as a link with this
// tool chain. False when the path cannot be queried.
bool is_link(const std::filesystem::path& path);

}  // namespace tarnwick::platform
