// Signature verification of update packages against signatures made by the real minisign tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download_test_support.hpp"
#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace tarnwick::updater {
namespace {

using testing::MinisignKey;
using testing::TempDir;
using testing::to_bytes;

// Tests package signature verification against keys and signatures made by the minisign tool,
// through helpers that create key pairs in a temporary folder and sign text. The key and signature
// settings are Base64 of a whole key or signature file, so the cases build file texts, change one
// part and encode them again. The accepted cases cover prehashed and legacy signatures, an empty
// package and CRLF line ends. The refused cases compare the exact error text, which shows which
// stage failed: decoding the setting, reading the file layout, the algorithm, the key id, or the
// signature itself.
constexpr std::string_view kPackage = "MZ package bytes \x00\x01\x02 with a NUL inside";

class VerifyMinisign : public ::testing::Test {
protected:
    // Both keys are made once for the suite and shared by every test; their files sit under the
    // temporary folder, so the folder is created first.
    static void SetUpTestSuite() {
        folder_ = new TempDir();
        key_ = new MinisignKey(folder_->path() / "a");
        other_key_ = new MinisignKey(folder_->path() / "b");
    }
    // Objects are deleted in reverse order of creation, so the keys go before the folder that
    // holds their files.
    static void TearDownTestSuite() {
        delete other_key_;
        delete key_;
        delete folder_;
    }
    // Returns a new copy on each call, so a case can append to it or cut it without touching
    // kPackage.
    static std::string package() { return std::string(kPackage.data(), kPackage.size()); }

    static inline TempDir* folder_ = nullptr;
    static inline MinisignKey* key_ = nullptr;
    static inline MinisignKey* other_key_ = nullptr;
};

TEST_F(VerifyMinisign, packages_signed_pre_hashed_and_legacy_verify_with_their_key) {
    // legacy selects the mode that signs the package bytes directly instead of their hash; both
    // modes must verify with the same key.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
        const auto signature = key_->sign(package(), legacy);
        const auto verified = verify_package_signature(to_bytes(package()), key_->pubkey_setting(), signature);
        EXPECT_TRUE(verified.has_value()) << verified.error();
    }
    // An empty package is a package too.
    EXPECT_TRUE(verify_package_signature({}, key_->pubkey_setting(), key_->sign("")).has_value());
}

TEST_F(VerifyMinisign, a_changed_package_key_or_trusted_comment_is_refused) {
    const std::string tampered = package() + "!";
    struct Case {
        std::string name;
        std::string package;
        std::string pubkey;
        std::string signature;
        std::string error;
    };
    const std::string good_sig = key_->sign(package());
    const std::string legacy_sig = key_->sign(package(), true);

    // The trusted comment changed after signing: the global signature no longer matches.
    std::string sig_text = key_->sign_file_text(package(), false, "timestamp:1 file:app.exe");
    // 12 is the length of "file:app.exe"; swapping it after signing changes only the trusted
    // comment, which the global signature covers.
    sig_text.replace(sig_text.find("file:app.exe"), 12, "file:evil.exe");

    // Changed package bytes, whether appended or cut, fail the signature check, while a foreign
    // key is refused earlier on the key id with its own message.
    const std::vector<Case> cases{
        {"tampered pre-hashed package", tampered, key_->pubkey_setting(), good_sig,
         "The signature verification failed"},
        {"tampered legacy package", tampered, key_->pubkey_setting(), legacy_sig, "The signature verification failed"},
        {"truncated package", package().substr(1), key_->pubkey_setting(), good_sig,
         "The signature verification failed"},
        {"another key", package(), other_key_->pubkey_setting(), good_sig,
         "The signature was created with a different key than the one provided"},
        {"tampered trusted comment", package(), key_->pubkey_setting(), base64_encode(sig_text),
         "The signature verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verified = verify_package_signature(to_bytes(c.package), c.pubkey, c.signature);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), c.error);
    }
}

TEST_F(VerifyMinisign, a_key_id_copied_onto_another_key_does_not_pass) {
    // The other key's line carrying this key's id: the id check passes, the signature check must not.
    const auto key_text = testing::read_file(key_->public_key_file());
    const auto other_text = testing::read_file(other_key_->public_key_file());
    // The second line of a public-key file is 56 Base64 characters, which is 42 bytes: two
    // algorithm bytes, the eight-byte key id, then the key.
    auto key_line = *base64_decode(key_text.substr(key_text.find('\n') + 1, 56));
    auto other_line = *base64_decode(other_text.substr(other_text.find('\n') + 1, 56));
    // Copies the key id, bytes 2 to 9, onto the other key, so the id comparison passes and only
    // the signature check can refuse.
    std::copy_n(key_line.begin() + 2, 8, other_line.begin() + 2);
    const std::string forged = "untrusted comment: forged\n" + base64_encode(other_line) + "\n";
    // The forged file is Base64-encoded once more because the pubkey setting is Base64 of the
    // whole file text.
    const auto verified = verify_package_signature(to_bytes(package()), base64_encode(forged), key_->sign(package()));
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error(), "The signature verification failed");
}

TEST_F(VerifyMinisign, malformed_keys_and_signatures_give_the_verifier_texts) {
    const std::string key_text = testing::read_file(key_->public_key_file());
    const std::string sig_text = key_->sign_file_text(package());
    const auto key_line = key_text.substr(key_text.find('\n') + 1, 56);
    // Overwrites the two algorithm bytes at the front of a decoded line and encodes it again at
    // the same length, so only the algorithm check can fail.
    const auto with_algorithm = [](std::string line, const char* algorithm) {
        auto bytes = *base64_decode(line);
        bytes[0] = static_cast<std::uint8_t>(algorithm[0]);
        bytes[1] = static_cast<std::uint8_t>(algorithm[1]);
        return base64_encode(bytes);
    };
    // Splits on newlines and drops any text after the last one; a signature file gives four lines:
    // untrusted comment, signature, trusted comment, global signature.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(text.substr(at, end - at));
        return out;
    };
    const auto sig_lines = lines(sig_text);
    ASSERT_EQ(sig_lines.size(), 4u);
    const auto sig_from = [](std::vector<std::string> l) {
        std::string text;
        for (const auto& line : l) text += line + "\n";
        return text;
    };

    struct Case {
        std::string name;
        std::string key_text;  // the public-key file's text
        std::string sig_text;  // the signature file's text
        std::string error;
    };
    // Every layout fault shares this text, so these cases differ only in which part of a file is
    // broken.
    const std::string bad = "Invalid encoding in minisign data";
    auto sig_with = [&](std::size_t index, std::string line) {
        auto l = sig_lines;
        l[index] = std::move(line);
        return sig_from(l);
    };
    // 52 characters decode to 39 bytes, short of the 42 a key line needs, and cutting the
    // signature line to 96 characters likewise leaves it too short. An "ED" key is refused as an
    // unexpected algorithm, while an unknown signature algorithm gets its own message.
    const std::vector<Case> cases{
        {"key without comment line", key_line + "\n", sig_text, bad},
        {"key comment without its prefix", "comment\n" + key_line + "\n", sig_text, bad},
        {"key line cut short", "untrusted comment: k\n" + key_line.substr(0, 52) + "\n", sig_text, bad},
        {"key line not Base64", "untrusted comment: k\n" + key_line.substr(0, 55) + "*\n", sig_text, bad},
        {"key with extra lines", key_text + "more\n", sig_text, bad},
        {"empty key", "", sig_text, bad},
        {"key of another algorithm", "untrusted comment: k\n" + with_algorithm(key_line, "ED") + "\n", sig_text,
         "Unexpected signature algorithm"},
        {"signature with three lines", key_text, sig_from({sig_lines[0], sig_lines[1], sig_lines[2]}), bad},
        {"signature without trusted comment prefix", key_text, sig_with(2, "comment: x"), bad},
        {"signature line cut short", key_text, sig_with(1, sig_lines[1].substr(0, 96)), bad},
        {"global signature not Base64", key_text, sig_with(3, "!" + sig_lines[3].substr(1)), bad},
        {"signature of an unknown algorithm", key_text, sig_with(1, with_algorithm(sig_lines[1], "XX")),
         "This signature algorithm is not supported by this implementation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both file texts are Base64-encoded, as the settings expect, so only their content is
        // under test.
        const auto verified =
            verify_package_signature(to_bytes(package()), base64_encode(c.key_text), base64_encode(c.sig_text));
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), c.error);
    }
}

TEST_F(VerifyMinisign, files_with_crlf_line_ends_and_trailing_blank_lines_are_read) {
    // Turns every line end into CRLF and adds one more CRLF, so the file also ends with a blank
    // line.
    auto crlf = [](std::string text) {
        std::string out;
        for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out + "\r\n";
    };
    const auto key = base64_encode(crlf(testing::read_file(key_->public_key_file())));
    const auto sig = base64_encode(crlf(key_->sign_file_text(package())));
    const auto verified = verify_package_signature(to_bytes(package()), key, sig);
    EXPECT_TRUE(verified.has_value()) << verified.error();
}

TEST_F(VerifyMinisign, settings_that_are_not_base64_of_utf8_text_fail_before_any_check) {
    // Base64 of two bytes that are not valid UTF-8, followed by text; it decodes as Base64, so the
    // error comes from the text check.
    const std::string not_utf8 = base64_encode(std::string("\xff\xfe minisign", 11));
    struct Case {
        std::string name;
        std::string pubkey;
        std::string signature;
        std::string error;
    };
    // The decoder names the first bad character by its code and offset: '_' (95) at offset 7 in
    // the placeholder, and '.' (46) at offset 8 in the path, whose slashes are Base64 symbols.
    // Five characters are not a valid Base64 length.
    const std::vector<Case> cases{
        {"placeholder key", "REPLACE_WITH_THE_UPDATER_PUBLIC_KEY_NOW", key_->sign(package()),
         "Invalid symbol 95, offset 7."},
        {"key of bad length",
         "QUJD"
         "R",
         key_->sign(package()), "Invalid input length: 5"},
        {"key that is not UTF-8", not_utf8, key_->sign(package()),
         "`" + not_utf8 +
             "` cannot be decoded as Base64 text; give the contents of the signature file (.sig) that the packaging "
             "tool writes"},
        {"signature file path in place of its contents", key_->pubkey_setting(), "/tmp/app.exe.sig",
         "Invalid symbol 46, offset 8."},
        {"signature that is not UTF-8", key_->pubkey_setting(), not_utf8,
         "`" + not_utf8 +
             "` cannot be decoded as Base64 text; give the contents of the signature file (.sig) that the packaging "
             "tool writes"},
        // The raw signature line is Base64, but not of a signature file.
        {"bare signature line", key_->pubkey_setting(), "RWQAAAAAAAAAAA==", "Invalid encoding in minisign data"},
    };
    // Apart from the bare line, whose decoded bytes do not have a signature file's layout, each
    // case fails while decoding the setting itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verified = verify_package_signature(to_bytes(package()), c.pubkey, c.signature);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), c.error);
    }
}

}  // namespace
}  // namespace tarnwick::updater
