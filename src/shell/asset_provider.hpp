#pragma once
// Compiled-in assets and the operations the shell runs over them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::shell {

// Compiled-in assets: a path -> compressed content table plus content-security digests.
struct EmbeddedAssets {
    std::vector<std::pair<std::string_view, std::string_view>> files;
    std::vector<std::string_view> csp_hashes;
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> page_csp_hashes;
};

class AssetProvider {
public:
    explicit AssetProvider(std::unique_ptr<EmbeddedAssets> assets) : assets_(std::move(assets)) {}
    void setup() const {}
    std::optional<std::string> get(std::string_view path) const;
    std::vector<std::string_view> iter() const;
    std::vector<std::string_view> csp_hashes(std::string_view page) const;

private:
    std::unique_ptr<EmbeddedAssets> assets_;
};

}  // namespace tarnwick::shell
