#pragma once
// Test support for the download, verification and installation tests: temporary folders, real
// minisign keys and signatures, and a package server on loopback.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "shell/context.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick::updater::testing {

using tarnwick::testing::TempDir;
using tarnwick::testing::write_file;

std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> to_bytes(std::string_view text);
std::string lower(std::string text);

// Runs a shell command line and fails the test when it exits non-zero.
void run_checked(const std::string& command);
// Quotes a path for a shell command line.
std::string shell_quote(const std::string& text);

// The application context of a launcher whose update checker has the given settings and whose four
// update commands are granted to local pages (front end http://localhost:8100/).
shell::AppContext updater_app_context(base::Json settings);

// One entry of a ZIP archive made for a test.
struct ZipEntry {
    enum class Type { File, Directory, Symlink };
    std::string name{};
    std::string content{};  // a file's bytes
    Type type = Type::File;
    std::string target{};  // a link's target
    unsigned mode = 0644;
};
// A ZIP archive, written by libarchive, holding the entries in order; names are given as UTF-8.
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);

// A zip bomb: `entries` files of `bytes_each` zero bytes, deflated to about a thousandth of their
// size, their sizes declared truthfully.
std::vector<std::uint8_t> make_zip_bomb(int entries, std::uint64_t bytes_each);
// Rewrites every uncompressed size the archive declares (local and central headers) to `size`.
void declare_sizes(std::vector<std::uint8_t>& zip, std::uint32_t size);

// A key pair made by the real minisign tool, without a password.
class MinisignKey {
public:
    explicit MinisignKey(const std::filesystem::path& folder);
    // The public-key setting: Base64 of the public-key file's text.
    std::string pubkey_setting() const;
    // The signature setting for the bytes: Base64 of the signature file's text. Pre-hashed unless
    // `legacy`; the trusted comment is minisign's own unless given.
    std::string sign(std::string_view bytes, bool legacy = false, const std::string& trusted_comment = "") const;
    // The text of the signature file itself.
    std::string sign_file_text(std::string_view bytes, bool legacy = false,
                               const std::string& trusted_comment = "") const;
    const std::filesystem::path& public_key_file() const noexcept { return pub_; }

private:
    std::filesystem::path folder_, pub_, sec_;
    mutable int counter_ = 0;
};

// The Python package server of tests/support/package_server.py on 127.0.0.1, port chosen by the
// system. It serves the files of its folder with the behaviour their request path asks for (see the
// script) and logs every request's headers. It ends when this object closes its standard input.
class PackageServer {
public:
    explicit PackageServer(const std::filesystem::path& folder);
    ~PackageServer();
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;
    std::uint16_t port() const noexcept { return port_; }
    std::string url(std::string_view path) const;
    // The headers of every request so far, one JSON list of [name, value] pairs per request.
    std::vector<std::string> request_log() const;

private:
    std::filesystem::path folder_;
    std::FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
};

// A folder served on loopback by the package server, with a minisign key to sign what it serves.
struct PackageSite {
    PackageSite() : key(folder.path() / "key"), server(folder.path()) {}
    // A file the server serves as /files/<name> (and the other paths of the server script).
    void put(const std::string& name, const std::string& bytes) const { write_file(folder.path() / name, bytes); }

    TempDir folder;
    MinisignKey key;
    PackageServer server;
};

}  // namespace tarnwick::updater::testing
