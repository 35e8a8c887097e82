#pragma once
// Internal to the POSIX implementation files: an open directory stream, closed when its owner goes.
#include <dirent.h>

#include <memory>

namespace tarnwick::platform::posix {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The folder opened for reading its entries; empty when it cannot be opened (errno tells why).
inline UniqueDir open_dir(const char* path) { return UniqueDir(::opendir(path)); }

}  // namespace tarnwick::platform::posix
