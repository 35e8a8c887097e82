/*
 * Parses minisign public-key and signature files and checks a package against them with
 * libsodium's Ed25519 and BLAKE2b-512. The text parsers split the file into lines, Base64-decode
 * the key or signature lines to a fixed length and check the two algorithm bytes.
 * verify_package_signature chains the Base64 and UTF-8 setting decoder, both parsers and
 * minisign_verify, and stops at the first error. ArrivingDigest lets a download hash a pre-hashed
 * package while it arrives: update queues spans for a helper thread, settle waits until they are
 * hashed, and finish hashes what remains, joins the helper and yields the digest that
 * minisign_verify can take instead of hashing the bytes again.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/fatal.hpp"
#include "updater/base64.hpp"

namespace tarnwick::updater {
namespace {

// Error texts shared by the parsers and the verifier; any malformed line or wrong decoded length
// gives kInvalidEncoding.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kKeyMismatch = "The signature was created with a different key than the one provided";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The file's lines without their line ends ("\n" or "\r\n"); empty lines after the last one are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Empty lines between others are kept, so a blank line inside a file changes the line count
    // and the parsers reject the text. Example: "a\r\nb\n\n" gives "a", "b" and a trailing "" that
    // the loop below removes.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Blanks around a Base64 line are ignored, so text copied with stray spaces or tabs still decodes.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A Base64 line of minisign data that must decode to exactly n bytes.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t n) {
    // A line that is not Base64 and one of the wrong length both come back empty, which the
    // callers turn into kInvalidEncoding.
    auto bytes = base64_decode(trim_blanks(line));
    if (!bytes || bytes->size() != n) return std::nullopt;
    return std::move(*bytes);
}

// libsodium must be initialised before any of its functions is used; call_once makes this happen
// once across threads, and a failure ends the program.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) platform::fatal("libsodium could not be initialised");
    });
}

bool ed25519_verify(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 32> key) {
    // libsodium returns 0 only when the signature matches; the fixed extents hold the signature at
    // 64 bytes and the key at 32.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> MinisignPublicKey::from_text(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(kInvalidEncoding);
    // The key line holds 2 algorithm bytes, the 8-byte key id and the 32-byte Ed25519 key: 42
    // bytes in all.
    const auto bytes = decode_exact(lines[1], 2 + kKeyIdBytes + 32);
    if (!bytes) return fail(kInvalidEncoding);
    // Only "Ed" is accepted for a key; the comment line's text is not kept.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(kUnexpectedAlgorithm);
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, kKeyIdBytes, key.key_id.begin());
    std::copy_n(bytes->begin() + 2 + kKeyIdBytes, 32, key.key.begin());
    return key;
}

std::expected<MinisignSignature, std::string> MinisignSignature::from_text(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail(kInvalidEncoding);
    // The signature line must decode to 2 + 8 + 64 = 74 bytes and the global-signature line to
    // exactly 64; either length off gives kInvalidEncoding before the algorithm bytes are looked
    // at.
    const auto sig = decode_exact(lines[1], 2 + kKeyIdBytes + 64);
    const auto global = decode_exact(lines[3], 64);
    if (!sig || !global) return fail(kInvalidEncoding);
    MinisignSignature out;
    // "ED" marks a signature over the BLAKE2b-512 digest of the bytes, "Ed" one over the bytes
    // themselves; any other pair is reported as unsupported, not as malformed.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        out.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        out.prehashed = false;
    else
        return fail(kUnsupportedAlgorithm);
    std::copy_n(sig->begin() + 2, kKeyIdBytes, out.key_id.begin());
    std::copy_n(sig->begin() + 2 + kKeyIdBytes, 64, out.signature.begin());
    // The trusted comment keeps its text after the prefix unchanged, since the global signature
    // covers these exact bytes.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy(global->begin(), global->end(), out.global_signature.begin());
    return out;
}

// The hash state is initialised for this output length, so finish can write the result straight
// into a Blake2b512.
static_assert(std::tuple_size_v<Blake2b512> == crypto_generichash_BYTES_MAX);

struct ArrivingDigest::State {
    // After the constructor's init, only the helper updates it, outside the lock, and finish reads
    // it once the helper has been joined.
    crypto_generichash_state hash;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::span<const std::uint8_t>> queued;  // bytes handed to update_later, not yet hashed
    // Set by stop; the helper then hashes what is left in queued and returns.
    bool closing = false;
    bool busy = false;  // the helper is hashing a span it took off the queue
    // Signalled when the helper leaves the queue empty, which settle waits for.
    std::condition_variable idle;
    std::thread helper;  // started by the first update

    // Runs on the helper: it hashes spans one at a time with the lock released, so update can
    // queue more meanwhile, and returns only when closing is set and the queue is empty.
    void hash_queued() {
        platform::set_current_thread_name("tarnwick-digest");
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return closing || !queued.empty(); });
            // An empty queue after the wait means closing is set.
            if (queued.empty()) return;
            const auto bytes = queued.front();
            queued.pop_front();
            // busy covers a span that has left the queue but is still being read, so settle does
            // not return while those bytes are in use.
            busy = true;
            lock.unlock();
            crypto_generichash_update(&hash, bytes.data(), bytes.size());
            lock.lock();
            busy = false;
            if (queued.empty()) idle.notify_all();
        }
    }
    // Hashes what is still queued (or drops it) and ends the helper.
    void stop(bool drop) {
        // With no helper started nothing was ever queued, so there is nothing to hash or join.
        if (!helper.joinable()) return;
        {
            std::lock_guard lock(mutex);
            // Dropping removes only spans not yet taken; one already being hashed is finished
            // before join returns.
            if (drop) queued.clear();
            closing = true;
        }
        wake.notify_all();
        helper.join();
    }
    ~State() { stop(/*drop=*/true); }
};

ArrivingDigest::ArrivingDigest(std::string_view signature_setting) {
    const auto text = decode_minisign_setting(signature_setting);
    // When the setting does not decode, does not parse or is not pre-hashed, state_ stays empty
    // and every other method does nothing.
    if (!text) return;
    const auto signature = MinisignSignature::from_text(*text);
    if (!signature || !signature->prehashed) return;
    ensure_sodium();
    // The helper keeps a raw pointer to State, which stays at the same address when this object is
    // moved, because only the unique_ptr moves.
    state_ = std::make_unique<State>();
    // No key and the 64-byte output length, the same hash that minisign_verify computes when no
    // digest is given.
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

ArrivingDigest::~ArrivingDigest() = default;
ArrivingDigest::ArrivingDigest(ArrivingDigest&&) noexcept = default;
ArrivingDigest& ArrivingDigest::operator=(ArrivingDigest&&) noexcept = default;

void ArrivingDigest::settle() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    // Also returns at once when nothing was ever queued, since both conditions then hold.
    state_->idle.wait(lock, [this] { return state_->queued.empty() && !state_->busy; });
}

void ArrivingDigest::update(std::span<const std::uint8_t> bytes) {
    if (!state_ || bytes.empty()) return;
    {
        std::lock_guard lock(state_->mutex);
        // Example: with a queued span of 100 bytes at p, a span of 50 bytes at p + 100 becomes one
        // span of 150 at p; a span the helper has already taken is no longer in the queue, so the
        // next one is queued anew.
        auto& queued = state_->queued;
        // Pieces of one buffer arrive back to back: one longer span is one wake-up less.
        if (!queued.empty() && queued.back().data() + queued.back().size() == bytes.data())
            queued.back() = std::span(queued.back().data(), queued.back().size() + bytes.size());
        else
            queued.push_back(bytes);
    }
    // The helper starts on the first non-empty update and captures the State pointer, not this
    // object.
    if (!state_->helper.joinable()) state_->helper = std::thread([state = state_.get()] { state->hash_queued(); });
    state_->wake.notify_one();
}

std::optional<Blake2b512> ArrivingDigest::finish() {
    if (!state_) return std::nullopt;
    // Without dropping, the helper hashes every queued span before it ends, so the digest covers
    // all bytes given.
    state_->stop(/*drop=*/false);
    Blake2b512 digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    // Releasing state_ makes later calls to update, settle and finish do nothing; a second finish
    // returns nothing.
    state_.reset();
    return digest;
}

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> bytes, const Blake2b512* known_digest) {
    ensure_sodium();
    // Key ids are compared first, so a signature made with another key is reported as a key
    // mismatch, not as a failed verification.
    if (key.key_id != signature.key_id) return fail(kKeyMismatch);

    bool ok;
    if (signature.prehashed) {
        Blake2b512 digest{};
        // A given digest is used as is in place of hashing the bytes; otherwise they are hashed
        // here with no key into 64 bytes.
        if (known_digest != nullptr)
            digest = *known_digest;
        else
            crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
        ok = ed25519_verify(signature.signature, digest, key.key);
    } else {
        ok = ed25519_verify(signature.signature, bytes, key.key);
    }
    if (!ok) return fail(kVerificationFailed);

    // The global signature binds the trusted comment to this signature.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    // Example: a 20-byte trusted comment makes an 84-byte message, the 64 signature bytes followed
    // by the comment's bytes.
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(signature.global_signature, signed_comment, key.key)) return fail(kVerificationFailed);
    return {};
}

std::expected<std::string, std::string> decode_minisign_setting(std::string_view base64_text) {
    // A Base64 error is returned as base64_decode gives it.
    const auto bytes = TARNWICK_TRY(base64_decode(base64_text));
    std::string text(bytes.begin(), bytes.end());
    // The error quotes the setting as given, since the decoded bytes are not valid text.
    if (!base::is_valid_utf8(text))
        return std::unexpected(fmt::format(
            "`{}` cannot be decoded as Base64 text; give the contents of the signature file (.sig) that the "
            "packaging tool writes",
            base64_text));
    return text;
}

std::expected<void, std::string> verify_package_signature(std::span<const std::uint8_t> bytes,
                                                          std::string_view pubkey_setting,
                                                          std::string_view signature_setting,
                                                          const std::optional<Blake2b512>& digest) {
    // The key setting is decoded and parsed before the signature setting, so a bad key is reported
    // even when the signature is bad too.
    const auto key_text = TARNWICK_TRY(decode_minisign_setting(pubkey_setting));
    const auto key = TARNWICK_TRY(MinisignPublicKey::from_text(key_text));
    const auto signature_text = TARNWICK_TRY(decode_minisign_setting(signature_setting));
    const auto signature = TARNWICK_TRY(MinisignSignature::from_text(signature_text));
    // The digest, when present, is used only for a pre-hashed signature, in place of hashing the
    // bytes.
    return minisign_verify(key, signature, bytes, digest ? &*digest : nullptr);
}

}  // namespace tarnwick::updater
