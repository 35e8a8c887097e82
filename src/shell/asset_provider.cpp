// The shell's asset operations over an embedded-asset record. Content is stored as it is served.
#include "shell/asset_provider.hpp"

#include <algorithm>

namespace tarnwick::shell {

// Linear search over the file table: the first entry whose path matches wins, so a later entry
// with the same path is never served. The stored content is copied into a new string.
std::optional<std::string> AssetProvider::get(std::string_view path) const {
    const auto& files = assets_->files;
    const auto it = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.first == path; });
    if (it == files.end()) return std::nullopt;
    return std::string(it->second);
}

std::vector<std::string_view> AssetProvider::iter() const {
    std::vector<std::string_view> paths;
    for (const auto& file : assets_->files) paths.push_back(file.first);
    return paths;
}

// Starts from the digests shared by every page and appends those of each page_csp_hashes entry
// whose path equals `page`; an unlisted page gets only the shared ones.
std::vector<std::string_view> AssetProvider::csp_hashes(std::string_view page) const {
    std::vector<std::string_view> hashes = assets_->csp_hashes;
    for (const auto& [path, page_hashes] : assets_->page_csp_hashes)
        if (path == page) hashes.insert(hashes.end(), page_hashes.begin(), page_hashes.end());
    return hashes;
}

}  // namespace tarnwick::shell
