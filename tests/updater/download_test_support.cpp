/*
 * Builds the fixtures the updater's download tests use: small file and text helpers, an
 * application context that grants the update commands, ZIP archives made in memory with libarchive
 * and then patched in place, real minisign keys and signatures, and a Python package server driven
 * through a pipe. make_zip and declare_sizes both walk the archive through each_header, which
 * starts at the end record, so both expect an archive with no trailing comment. The minisign and
 * server helpers run shell commands whose paths pass through shell_quote. PackageServer learns its
 * port from a file in its folder, so construction blocks until that file appears or twenty seconds
 * pass.
 */
#include "download_test_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "shell/acl.hpp"
#include "updater/base64.hpp"

namespace tarnwick::updater::testing {

// Copies the whole stream buffer, so the bytes come back raw. If the file cannot be opened,
// nothing is inserted and the result is an empty string rather than an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Folds only ASCII A to Z, so the result never depends on the locale and the bytes of multibyte
// UTF-8 characters pass through unchanged.
std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Inside single quotes a POSIX shell takes every character literally. An embedded quote becomes
// '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void run_checked(const std::string& command) {
    // Input, output and errors go to /dev/null, so the command can neither wait on the terminal
    // nor fill the test log. std::system returns the raw wait status, so any non-zero status
    // fails, including death by a signal.
    const int rc = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    // ASSERT_EQ returns only from this helper. The calling test goes on after a failure unless it
    // checks for one.
    ASSERT_EQ(rc, 0) << command;
}

// Each of the four update commands gets one grant for local execution, and its window pattern "*"
// matches any window. The settings are stored under the "updater" key of the plugin settings.
shell::AppContext updater_app_context(base::Json settings) {
    shell::AccessGrants grants;
    for (const char* key : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                            "plugin:updater|download_and_install"}) {
        shell::CommandGrant grant{shell::ExecutionContextLocal{}, {}, {}, std::nullopt};
        grant.window_patterns.push_back(*base::GlobPattern::compile("*"));
        grants.allowed[key].push_back(std::move(grant));
    }
    shell::AppContext context;
    context.config.product_name = "Tarnwick";
    context.config.identifier = "org.tarnwick.app";
    context.config.frontend_location = *base::Url::parse("http://localhost:8100/");
    context.config.plugin_settings["updater"] = std::move(settings);
    context.package_info.name = "Tarnwick";
    context.package_info.version = *base::Version::parse("1.0.3");
    context.package_info.package_name = "tarnwick";
    context.authority = shell::shell_authority_new({}, std::move(grants));
    return context;
}

namespace {

// Assembles a little-endian number of `bytes` bytes starting at `at`, folding from the highest
// byte down: the bytes 0x34 0x12 give 0x1234. zip.at throws std::out_of_range on a truncated
// archive instead of reading past its end.
std::uint32_t read_le(const std::vector<std::uint8_t>& zip, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | zip.at(at + static_cast<std::size_t>(i));
    return value;
}

// Calls `visit(central, local)` with the offsets of each entry's central and local header, in order.
template <class Visit>
void each_header(const std::vector<std::uint8_t>& zip, Visit visit) {
    // The end record (no comment) gives the central directory; each of its headers names its local one.
    const std::size_t end = zip.size() - 22;
    // The end record is found only when it is the archive's last 22 bytes, that is, when there is
    // no archive comment; any other archive throws here. For an archive shorter than 22 bytes the
    // subtraction wraps around, and the at() inside read_le throws.
    if (read_le(zip, end, 4) != 0x06054b50) throw std::runtime_error("no end of central directory record");
    // Offset 16 of the end record holds the start of the central directory; offset 10 holds the
    // total entry count.
    std::size_t at = read_le(zip, end + 16, 4);
    for (std::uint32_t n = read_le(zip, end + 10, 2); n > 0; --n) {
        // Offset 42 of a central header holds the offset of the matching local header.
        visit(at, read_le(zip, at + 42, 4));
        // A central header is 46 fixed bytes followed by the name, the extra field and the
        // comment, whose lengths sit at offsets 28, 30 and 32. For example, a name of 5, an extra
        // field of 24 and no comment put the next header 75 bytes on.
        at += 46 + read_le(zip, at + 28, 2) + read_le(zip, at + 30, 2) + read_le(zip, at + 32, 2);
    }
}

// The writer turns every "\" of a name into "/"; an archive made elsewhere may hold them, so the
// names are written back as given (same length, so nothing moves).
void keep_names(std::vector<std::uint8_t>& zip, const std::vector<ZipEntry>& entries) {
    // Entries are matched to headers by position, so `entries` must be in write order. entries.at
    // throws if the archive holds more headers than entries.
    std::size_t index = 0;
    each_header(zip, [&](std::size_t central, std::size_t local) {
        const std::string& name = entries.at(index++).name;
        // Both stored lengths must equal the given name's byte length, or the entry stays as the
        // writer stored it. Bytes are only overwritten, never inserted, so every later offset
        // stays valid.
        if (read_le(zip, central + 28, 2) != name.size() || read_le(zip, local + 26, 2) != name.size()) return;
        // A name starts right after the fixed part of its header: 46 bytes into a central header
        // and 30 into a local one.
        std::copy(name.begin(), name.end(), zip.begin() + static_cast<long>(central + 46));
        std::copy(name.begin(), name.end(), zip.begin() + static_cast<long>(local + 30));
    });
}

// libarchive's UTF-8 setter makes its ZIP writer fail on Windows for a name outside the ANSI code
// page, so there the name goes in as UTF-16.
void set_utf8_name(archive_entry* entry, const std::string& name) {
    // The branch is chosen at compile time. Where paths hold wchar_t, the UTF-8 bytes pass through
    // a u8string path to reach their UTF-16 form.
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        const auto wide = std::filesystem::path(std::u8string(name.begin(), name.end())).wstring();
        archive_entry_copy_pathname_w(entry, wide.c_str());
    } else {
        archive_entry_set_pathname_utf8(entry, name.c_str());
    }
}

}  // namespace

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
    // Room for the stored contents plus each entry's local and central headers.
    std::size_t room = 1 << 20;
    // The buffer must be big enough up front, because the memory writer fills fixed storage. The
    // size is one MiB of slack plus, for each entry, its content, its name and target counted
    // twice (one copy per header) and 256 bytes of header fields. One 10-byte file named a.txt
    // adds 10 + 2 * 5 + 256 = 276.
    for (const auto& e : entries) room += e.content.size() + 2 * (e.name.size() + e.target.size()) + 256;
    std::vector<std::uint8_t> out(room);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // Names are stored as UTF-8 and marked so, as a packaging tool on any system writes them.
    archive_write_set_options(writer, "hdrcharset=UTF-8");
    // libarchive keeps `used` updated as it writes; at the resize below it is the archive's real
    // length.
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        set_utf8_name(entry, e.name);
        switch (e.type) {
            case ZipEntry::Type::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // Only regular files get a size, and the data written below must match it.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case ZipEntry::Type::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ZipEntry::Type::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.target.c_str());
                break;
        }
        // Directories always get 0755 whatever their `mode` says; files and links take the entry's
        // mode.
        archive_entry_set_perm(entry, e.type == ZipEntry::Type::Directory ? 0755 : e.mode);
        if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
        // Empty files skip the data call; directories and links carry no data.
        if (e.type == ZipEntry::Type::File && !e.content.empty())
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the central directory and end record. each_header reads these later, so the
    // close must come before keep_names.
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    // Names are restored only after the buffer is trimmed, because each_header expects the end
    // record in the buffer's last 22 bytes.
    keep_names(out, entries);
    return out;
}

std::vector<std::uint8_t> make_zip_bomb(int entries, std::uint64_t bytes_each) {
    // The same MiB of zeros is fed again and again, so memory stays bounded however large
    // bytes_each is.
    const std::vector<char> zeros(1 << 20, 0);
    // Reserves a five-hundredth of each entry's size, plus 4096 bytes per entry and 4096 for the
    // end. For example, 10 entries of 100000000 bytes reserve 10 * (200000 + 4096) + 4096 =
    // 2045056 bytes.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(entries) * (bytes_each / 500 + 4096) + 4096);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:compression=deflate,zip:compression-level=9");
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (int i = 0; i < entries; ++i) {
        archive_entry* entry = archive_entry_new();
        // These names are plain ASCII, so they are set directly, without make_zip's UTF-8
        // handling.
        archive_entry_set_pathname(entry, ("zeros" + std::to_string(i) + ".bin").c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes_each));
        if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
        for (std::uint64_t left = bytes_each; left > 0;) {
            // Writes at most one MiB per call: a 2.5 MiB entry takes chunks of 1, 1 and 0.5 MiB.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            if (archive_write_data(writer, zeros.data(), n) < 0) throw std::runtime_error(archive_error_string(writer));
            left -= n;
        }
        archive_entry_free(entry);
    }
    // Here the close is checked, because it writes the central directory and end record into the
    // fixed buffer.
    if (archive_write_close(writer) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
    archive_write_free(writer);
    out.resize(used);
    return out;
}

void declare_sizes(std::vector<std::uint8_t>& zip, std::uint32_t size) {
    const auto put = [&](std::size_t at) {
        // Stores `size` little-endian, byte i taking bits 8i to 8i+7, so 0x01020304 is written as
        // 04 03 02 01.
        for (std::size_t i = 0; i < 4; ++i) zip.at(at + i) = static_cast<std::uint8_t>(size >> (8 * i));
    };
    each_header(zip, [&](std::size_t central, std::size_t local) {
        // The uncompressed size sits at offset 24 of a central header and at offset 22 of a local
        // one. Compressed sizes and CRCs are left alone, so the archive misstates only how large
        // its contents become.
        put(central + 24);
        put(local + 22);
    });
}

MinisignKey::MinisignKey(const std::filesystem::path& folder)
    : folder_(folder), pub_(folder / "key.pub"), sec_(folder / "key.sec") {
    std::filesystem::create_directories(folder_);
    // -G generates a key pair, -W leaves the secret key without a password, and -f overwrites any
    // pair already in the folder.
    run_checked("minisign -G -W -f -p " + shell_quote(pub_.string()) + " -s " + shell_quote(sec_.string()));
}

// The public-key file's whole text, comment line included, is encoded, not just the key line.
std::string MinisignKey::pubkey_setting() const { return base64_encode(read_file(pub_)); }

std::string MinisignKey::sign_file_text(std::string_view bytes, bool legacy, const std::string& trusted_comment) const {
    // Each call advances the counter once and uses it for both file names, so the third signature
    // writes message3 and message3.minisig. counter_ is mutable so that a const key can sign.
    const auto message = folder_ / ("message" + std::to_string(++counter_));
    const auto signature = folder_ / ("message" + std::to_string(counter_) + ".minisig");
    write_file(message, std::string(bytes));
    std::string command = "minisign -S -s " + shell_quote(sec_.string()) + " -m " + shell_quote(message.string()) +
                          " -x " + shell_quote(signature.string());
    // -l asks minisign for a legacy signature over the raw bytes instead of over their hash.
    if (legacy) command += " -l";
    // An empty trusted comment adds no -t, so minisign writes its default comment.
    if (!trusted_comment.empty()) command += " -t " + shell_quote(trusted_comment);
    run_checked(command);
    return read_file(signature);
}

std::string MinisignKey::sign(std::string_view bytes, bool legacy, const std::string& trusted_comment) const {
    return base64_encode(sign_file_text(bytes, legacy, trusted_comment));
}

PackageServer::PackageServer(const std::filesystem::path& folder) : folder_(folder) {
    // exec replaces the shell that popen starts with Python, so the pipe leads straight to the
    // server and closing it reaches the server itself.
    const std::string command = "exec " + shell_quote(tarnwick::testing::python3().string()) + " " +
                                shell_quote(std::string(TARNWICK_FIXTURES_DIR) + "/package_server.py") + " " +
                                shell_quote(folder_.string());
    // The pipe is opened for writing but never written to. It is the server's standard input, held
    // open until the destructor closes it.
    pipe_ = ::popen(command.c_str(), "w");
    if (pipe_ == nullptr) throw std::runtime_error("cannot start the package server");
    const auto port = tarnwick::testing::wait_for_file(folder_ / "port", std::chrono::seconds(20));
    if (!port) throw std::runtime_error("the package server did not start");
    // std::stoi throws std::invalid_argument if the port file holds no number.
    port_ = static_cast<std::uint16_t>(std::stoi(*port));
}

PackageServer::~PackageServer() {
    // Closing its standard input ends the server; pclose waits for it.
    if (pipe_ != nullptr) ::pclose(pipe_);
}

std::string PackageServer::url(std::string_view path) const {
    // Always plain HTTP on loopback. `path` is appended as given, so it should begin with a slash.
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> PackageServer::request_log() const {
    std::vector<std::string> lines;
    // A missing log reads as an empty string and so gives no lines.
    std::istringstream in(read_file(folder_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tarnwick::updater::testing
