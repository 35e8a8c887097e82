#pragma once
// One update check: the checker built from the settings and the call's arguments, then the
// endpoints tried in order and the announced version compared with the running one.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/semver.hpp"
#include "updater/command_args.hpp"
#include "updater/http_client.hpp"
#include "updater/pending_update.hpp"
#include "updater/settings.hpp"

namespace tarnwick::updater {

// The arguments of one "check" call.
struct CheckArgs {
    std::optional<HeaderPairs> headers{};
    std::optional<std::chrono::milliseconds> timeout{};
    std::optional<std::string> proxy{};
    std::optional<std::string> target{};
    bool allow_downgrades = false;
};

// What the checker takes from the application.
struct CheckerEnvironment {
    std::string app_name;
    base::Version current_version;
    std::vector<std::string> args;
    std::function<void()> before_exit;
    std::function<std::expected<std::filesystem::path, std::string>()> current_exe;
    std::optional<std::string> ca_bundle;  // trust anchors in place of the system's (tests only)
    TransferLimits limits{};               // of requests without a time-out (tests shorten them)
    std::stop_token quit{};                // the application's quit: it ends every request at once
};

// A release manifest longer than this is refused.
inline constexpr std::size_t kMaxReleaseManifestBytes = 16 * 1024 * 1024;
// The text of that refusal.
std::string release_manifest_too_large_text();
// The refusal of a release manifest nested too deep, or whose values would take too much memory: "the release
// manifest cannot be read: it nests arrays and objects deeper than 128 levels" and the like.
std::string release_manifest_unreadable_text(const base::JsonReadError& error);

struct Checker {
    const UpdaterSettings* settings = nullptr;
    const CheckerEnvironment* environment = nullptr;
    HeaderList headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<base::Url> proxy;
    std::optional<std::string> target;
    bool allow_downgrades = false;
    std::filesystem::path extract_folder;
};

// Reads the "check" arguments of a page request.
[[nodiscard]] std::expected<CheckArgs, std::string> read_check_args(const shell::InvokeMessage& message);

// The checker for one call; it refers to `settings` and `environment`, which must outlive it.
[[nodiscard]] std::expected<Checker, std::string> build_checker(const UpdaterSettings& settings,
                                                                const CheckerEnvironment& environment, CheckArgs args);

// Nothing when there is no update; else the update to keep for the page.
[[nodiscard]] std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const Checker& checker);

}  // namespace tarnwick::updater
