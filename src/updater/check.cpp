/*
 * Builds a checker from the settings and one call's arguments, then asks each configured endpoint
 * in turn for a release manifest and decides whether it announces an update.
 * fetch_release_manifest streams each response body under a size cap. It moves on to the next
 * endpoint after request failures, stalls, non-success statuses and documents that are not release
 * manifests. It ends the search at a 204, an oversized body or any other fault. check_for_update
 * then picks the package and compares versions. It returns a PendingUpdate carrying what the
 * download and install steps are given.
 */
#include "updater/check.hpp"

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "base/try.hpp"
#include "platform/memory.hpp"
#include "updater/http_client.hpp"
#include "updater/json_read.hpp"
#include "updater/release_manifest.hpp"
#include "updater/target.hpp"

namespace tarnwick::updater {
namespace {

constexpr std::string_view kNoEndpointsText = "Updater does not have any endpoints set.";
constexpr std::string_view kNoExtractPathText = "Failed to determine updater package extract path.";
// Returned only when no endpoint recorded an error, for instance when every endpoint answered with
// a non-success status other than 204.
constexpr std::string_view kNoValidReleaseText = "Could not fetch a valid release JSON from the remote";

// What an endpoint loop found: a release manifest with its document text, or "no update" (204).
struct Fetched {
    ReleaseManifest release;
    std::string raw_json;
    // Kept so the update records which endpoint it came from; raw_json keeps the manifest text
    // exactly as received.
    base::Url endpoint;  // the address asked, placeholders filled in
};

// 204 is a success here too; callers single it out as "no update".
bool is_success(long status) { return status >= 200 && status < 300; }

[[nodiscard]] std::expected<std::optional<Fetched>, std::string> fetch_release_manifest(const Checker& checker,
                                                                                        const HeaderList& headers,
                                                                                        std::string_view target) {
    const UpdaterSettings& settings = *checker.settings;
    // These values are substituted into each endpoint's text by fill_endpoint before it is parsed
    // as an address.
    std::string version = encode_version(checker.environment->current_version.to_string());
    std::string encoded_target = encode_component(target);
    EndpointValues values{version, encoded_target, kArch, bundle_type_name(current_bundle_type())};

    std::optional<std::string> last_error;
    for (const auto& endpoint : settings.endpoints) {
        // An endpoint that does not parse after filling ends the whole check; later endpoints are
        // not tried.
        base::Url url = TARNWICK_TRY(base::Url::parse(fill_endpoint(endpoint.as_str(), values)));

        // A fresh client is built for every endpoint tried.
        auto client = HttpClient::build(HttpClientOptions{
            .accept_invalid_certs = settings.dangerous_accept_invalid_certs,
            .accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames,
            .timeout = checker.timeout,
            .proxy = checker.proxy,
            .ca_bundle = checker.environment->ca_bundle,
            .limits = checker.environment->limits,
            .quit = checker.environment->quit,
        });
        if (!client) return std::unexpected(reported_text(client.error()));

        std::string body;
        bool too_large = false;
        // Answers false for a non-success or 204 status and for an announced length over the
        // limit. An absent length compares as not greater, so only the chunk check can then catch
        // an oversized body.
        const auto on_head = [&](const HttpResponseHead& head) {
            if (!is_success(head.status) || head.status == 204) return false;
            if (head.content_length > kMaxReleaseManifestBytes) too_large = true;
            // Room for the announced body at once, so that growing it never holds twice its size.
            if (!too_large && head.content_length) body.reserve(static_cast<std::size_t>(*head.content_length));
            return !too_large;
        };
        const auto on_chunk = [&](std::span<const std::uint8_t> chunk) {
            // Written as a subtraction because body.size() never exceeds the limit, so it cannot
            // wrap. With 10 bytes of room, a 20-byte chunk is refused.
            if (chunk.size() > kMaxReleaseManifestBytes - body.size()) {
                too_large = true;
                return false;
            }
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        };
        auto head = client->get_streamed(url, headers, on_head, on_chunk);
        if (!head) {
            // A stalled server counts as one that never answered: the next endpoint may.
            if (head.error().kind == HttpErrorKind::Request || head.error().stalled) {
                // Only the latest such error is kept; it is what gets reported if no later
                // endpoint succeeds.
                last_error = reported_text(head.error());
                continue;
            }
            return std::unexpected(reported_text(head.error()));
        }
        // Checked before the status, so an oversized body ends the check even when later endpoints
        // might answer.
        if (too_large) return std::unexpected(release_manifest_too_large_text());
        // "No update" from any endpoint is final; the remaining endpoints are not asked.
        if (head->status == 204) return std::nullopt;
        // A non-success status is passed over without recording an error.
        if (!is_success(head->status)) continue;

        // The JSON reader stops at a NUL byte as at the end of its input; what follows would be ignored.
        if (body.find('\0') != std::string::npos)
            return std::unexpected(
                reported_text(HttpError{HttpErrorKind::Decode, url.as_str(), "a NUL byte in the manifest"}));
        auto document = base::read_json(body);
        // Faults other than syntax, such as nesting or memory limits, get their own text. Plain
        // syntax faults are reported as a decode error naming the address.
        if (!document && document.error().fault != base::JsonFault::Syntax)
            return std::unexpected(release_manifest_unreadable_text(document.error()));
        if (!document)
            return std::unexpected(
                reported_text(HttpError{HttpErrorKind::Decode, url.as_str(), "the manifest is not JSON"}));
        auto release = read_release_manifest(*document);
        // Valid JSON that is not a usable release manifest sends the search on, keeping its reason
        // for the final report.
        if (!release) {
            last_error = release.error();
            continue;
        }
        return Fetched{std::move(*release), std::move(body), std::move(url)};
    }
    if (last_error) return std::unexpected(*last_error);
    return std::unexpected(std::string(kNoValidReleaseText));
}

}  // namespace

std::string release_manifest_too_large_text() {
    return fmt::format("the release manifest is larger than the limit of {} bytes (16 MiB)",
                       kMaxReleaseManifestBytes);
}

std::string release_manifest_unreadable_text(const base::JsonReadError& error) {
    return fmt::format("the release manifest cannot be read: {}", error.reason);
}

// Each reader's first error is returned as is. allowDowngrades must be a boolean when present;
// absent or null leaves it false.
std::expected<CheckArgs, std::string> read_check_args(const shell::InvokeMessage& message) {
    CheckArgs args;
    args.headers = TARNWICK_TRY(headers_arg(message));
    args.timeout = TARNWICK_TRY(timeout_arg(message));
    args.proxy = TARNWICK_TRY(text_arg(message, "proxy"));
    args.target = TARNWICK_TRY(text_arg(message, "target"));
    const std::optional<base::Json> downgrades = TARNWICK_TRY(optional_arg(message, "allowDowngrades"));
    if (downgrades) {
        if (!downgrades->is_boolean())
            return std::unexpected(shell::invalid_args_text(message.command, "allowDowngrades",
                                                            invalid_type_text(*downgrades, "a boolean")));
        args.allow_downgrades = downgrades->get<bool>();
    }
    return args;
}

std::expected<Checker, std::string> build_checker(const UpdaterSettings& settings,
                                                  const CheckerEnvironment& environment, CheckArgs args) {
    // The pointers are stored first, but the checker is returned only if every following step
    // succeeds.
    Checker checker;
    checker.settings = &settings;
    checker.environment = &environment;
    if (settings.endpoints.empty()) return std::unexpected(std::string(kNoEndpointsText));

    const std::filesystem::path exe = TARNWICK_TRY(environment.current_exe());
    if (!exe.has_parent_path()) return std::unexpected(std::string(kNoExtractPathText));
    // The folder holding the running executable; an executable path without a parent is refused.
    checker.extract_folder = exe.parent_path();

    // The pairs are taken by value, so names and values are moved into the list. A pair that set()
    // refuses ends the build with its error.
    for (auto& [name, value] : args.headers.value_or(HeaderPairs{})) {
        TARNWICK_TRY(checker.headers.set(std::move(name), std::move(value)));
    }
    checker.timeout = args.timeout;
    if (args.proxy) {
        checker.proxy = TARNWICK_TRY(base::Url::parse(*args.proxy));
    }
    checker.target = std::move(args.target);
    checker.allow_downgrades = args.allow_downgrades;
    return checker;
}

std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const Checker& checker) {
    // A copy, so the default Accept header goes only to the manifest requests and not into the
    // checker's own headers.
    HeaderList headers = checker.headers;
    if (!headers.contains("Accept")) (void)headers.set("Accept", "application/json");
    // Without a caller's target, the platform name is what fills the endpoint's target value.
    std::string target = checker.target.value_or(std::string(kOs));

    auto fetched = fetch_release_manifest(checker, headers, target);
    // The release manifest's values are gone by now; only its text may be kept.
    platform::release_free_memory(platform::kHeldFreeMemory);
    if (!fetched) return std::unexpected(fetched.error());
    if (!*fetched) return std::nullopt;
    ReleaseManifest& release = (*fetched)->release;

    // The package is chosen before the version decision so that a missing entry is always reported.
    PackageEntry package = TARNWICK_TRY(select_package(release, checker.target, fallback_platform_keys()));

    const base::Version& current = checker.environment->current_version;
    // With downgrades allowed, any different version is an update. Otherwise only a newer one is:
    // running 2.0.0, a release of 1.9.0 counts only when downgrades are allowed.
    bool update = checker.allow_downgrades ? release.version != current : release.version > current;
    if (!update) return std::nullopt;

    const CheckerEnvironment& environment = *checker.environment;
    // The headers passed on are the caller's, without the Accept default added above, and the
    // time-out is left unset.
    return PendingUpdate{
        .app_name = environment.app_name,
        .current_version = current.to_string(),
        .version = release.version.to_string(),
        .date = release.pub_date,
        .body = std::move(release.notes),
        .raw_json = std::move((*fetched)->raw_json),
        .endpoint = std::move((*fetched)->endpoint),
        .download_url = std::move(package.url),
        .signature = std::move(package.signature),
        .settings = *checker.settings,
        .headers = checker.headers,
        .proxy = checker.proxy,
        .timeout = std::nullopt,
        .limits = environment.limits,
        .quit = environment.quit,
        .ca_bundle = environment.ca_bundle,
        .installer_args = checker.settings->windows.installer_args,
        .args = environment.args,
        .before_exit = environment.before_exit,
    };
}

}  // namespace tarnwick::updater
