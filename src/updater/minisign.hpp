#pragma once
// Minisign public keys and signatures in their published text formats, and package verification.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::updater {

inline constexpr std::size_t kKeyIdBytes = 8;

// A public key: the "Ed" key line of a minisign public-key file.
struct MinisignPublicKey {
    std::array<std::uint8_t, kKeyIdBytes> key_id{};
    std::array<std::uint8_t, 32> key{};

    // Reads the text of a public-key file: an "untrusted comment: " line, then the Base64 key line.
    [[nodiscard]] static std::expected<MinisignPublicKey, std::string> from_text(std::string_view text);
};

// A signature file: the signature line ("Ed" legacy or "ED" pre-hashed), the trusted comment and the
// global signature over signature || trusted comment.
struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, kKeyIdBytes> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};

    // Reads the text of a signature file: "untrusted comment: " line, signature line,
    // "trusted comment: " line, global-signature line.
    [[nodiscard]] static std::expected<MinisignSignature, std::string> from_text(std::string_view text);
};

using Blake2b512 = std::array<std::uint8_t, 64>;

// Verifies the bytes: key ids must match, then the signature over the bytes (or their BLAKE2b-512
// digest when pre-hashed; `digest`, when given, is that digest already computed), then the global
// signature.
[[nodiscard]] std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key,
                                                               const MinisignSignature& signature,
                                                               std::span<const std::uint8_t> bytes,
                                                               const Blake2b512* digest = nullptr);

// The BLAKE2b-512 digest of a package computed while its bytes arrive, for a pre-hashed signature.
// For any other signature setting it does nothing: verification then reads the bytes at the end.
class ArrivingDigest {
public:
    explicit ArrivingDigest(std::string_view signature_setting);
    ~ArrivingDigest();
    ArrivingDigest(ArrivingDigest&&) noexcept;
    ArrivingDigest& operator=(ArrivingDigest&&) noexcept;

    // Hashes the bytes on a helper thread while the caller receives more; they must stay in place
    // until settle() or finish() has returned (or this object has ended).
    void update(std::span<const std::uint8_t> bytes);
    // Returns once every byte given so far is hashed, so that the caller may move or free them.
    void settle();
    // The digest of everything given; nothing when the signature is not pre-hashed.
    std::optional<Blake2b512> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes a setting that holds the Base64 of a minisign file's text: Base64 first, then UTF-8.
[[nodiscard]] std::expected<std::string, std::string> decode_minisign_setting(std::string_view base64_text);

// The whole check of a package: the public-key setting and the signature setting (each the Base64 of
// the file's text), then the bytes. Errors are the decoder's and the verifier's texts.
// `digest` is the bytes' BLAKE2b-512 digest when already known (see ArrivingDigest).
[[nodiscard]] std::expected<void, std::string> verify_package_signature(
    std::span<const std::uint8_t> bytes, std::string_view pubkey_setting, std::string_view signature_setting,
    const std::optional<Blake2b512>& digest = std::nullopt);

}  // namespace tarnwick::updater
