// Extraction of ZIP packages into the work folder, and the refusal of entries that would land outside
// or of archives that would write more than they may. Runs on both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "download_test_support.hpp"
#include "updater/archive.hpp"

namespace tarnwick::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::read_file;
using testing::TempDir;
using Entry = testing::ZipEntry;
using Type = testing::ZipEntry::Type;

// A path as UTF-8 text with "/" between its parts, on every system.
std::string text(const fs::path& path) {
    const auto u8 = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::vector<std::string> entries_below(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(text(e.path().lexically_relative(folder)));
    std::sort(names.begin(), names.end());
    return names;
}

std::uintmax_t bytes_below(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

// A work folder inside a test folder, with a file beside it that nothing may touch.
struct Site {
    Site() {
        fs::create_directory(work);
        testing::write_file(dir / "victim", "untouched");
    }
    // Nothing was written outside the work folder, and the file beside it is unchanged.
    void expect_nothing_outside() const {
        EXPECT_EQ(read_file(dir / "victim"), "untouched");
        for (const auto& name : entries_below(dir.path()))
            EXPECT_TRUE(name == "victim" || name == "work" || name.starts_with("work/")) << name;
    }
    TempDir dir;
    fs::path work = dir / "work";
};

TEST(ArchiveExtract, files_and_folders_are_extracted_into_the_folder) {
    Site site;
    const auto zip = make_zip({
        {.name = "readme.txt", .content = "hello"},
        {.name = "bin/", .type = Type::Directory},
        {.name = "bin/setup.exe", .content = "MZ"},
        {.name = "docs/a/b.txt", .content = std::string(100000, 'x')},
    });
    const auto extracted = extract_zip(zip, site.work);
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    EXPECT_EQ(read_file(site.work / "readme.txt"), "hello");
    EXPECT_EQ(read_file(site.work / "docs/a/b.txt"), std::string(100000, 'x'));
    EXPECT_EQ(entries_below(site.work),
              (std::vector<std::string>{"bin", "bin/setup.exe", "docs", "docs/a", "docs/a/b.txt", "readme.txt"}));
    site.expect_nothing_outside();
}

TEST(ArchiveExtract, links_and_modes_are_extracted_into_the_folder) {
    Site site;
    const auto zip = make_zip({
        {.name = "bin/setup.exe", .content = "#!/bin/sh\n", .mode = 0755},
        {.name = "bin/current", .type = Type::Symlink, .target = "setup.exe"},
        {.name = "docs/a/b.txt", .content = "b"},
        {.name = "up", .type = Type::Symlink, .target = "docs/a/../a"},
    });
    const auto extracted = extract_zip(zip, site.work);
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    EXPECT_TRUE(fs::is_symlink(site.work / "bin/current"));
    EXPECT_EQ(fs::read_symlink(site.work / "bin/current"), "setup.exe");
    EXPECT_EQ(read_file(site.work / "up/b.txt"), "b");
    EXPECT_NE(fs::status(site.work / "bin/setup.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    site.expect_nothing_outside();
}

// On Windows the names go to the system as UTF-16: a folder or an entry name outside the ANSI code page
// must arrive as it is.
TEST(ArchiveExtract, names_outside_ascii_arrive_as_they_are_in_a_folder_outside_ascii) {
    TempDir dir;
    const auto work = dir.path() / utf8_path("Zoë") / "work";
    fs::create_directories(work);
    const std::string installer = "Setüp-Установка.exe";
    const auto zip = make_zip({
        {.name = installer, .content = "MZ"},
        {.name = "Ördner/файл.txt", .content = "ok"},
    });
    const auto extracted = extract_zip(zip, work);
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    EXPECT_EQ(read_file(work / utf8_path(installer)), "MZ");
    EXPECT_EQ(entries_below(dir.path()), (std::vector<std::string>{"Zoë", "Zoë/work", "Zoë/work/Setüp-Установка.exe",
                                                                   "Zoë/work/Ördner", "Zoë/work/Ördner/файл.txt"}));
}

// Names are judged by the rules of every system, so that an archive is refused alike wherever it is
// opened, and before anything of it is written. (The reader itself turns the backslashes of a name
// that holds no "/" into slashes, as archivers on Windows write them; the error shows what it read.)
TEST(ArchiveExtract, names_that_would_leave_the_folder_on_any_system_are_refused_before_anything_is_written) {
    struct Case {
        std::string name;
        std::string error;
    };
    // An absolute name of this system without its drive: inside the test folder, on the current drive.
    Site probe;
    const std::string absolute = "/" + text((probe.dir / "escaped").relative_path());
    const std::vector<Case> cases{
        {"../escaped", "Path contains '..': ../escaped"},
        {"a/../../escaped", "Path contains '..': a/../../escaped"},
        {"..\\escaped", "Path contains '..': ../escaped"},
        {"a/..\\..\\escaped", "Path contains '..': a/..\\..\\escaped"},
        {absolute, "Path is absolute: " + absolute},
        {"\\escaped", "Path is absolute: /escaped"},
        {"\\x/escaped", "Path is absolute: \\x/escaped"},
        {"\\\\server\\share\\escaped", "Path is absolute: //server/share/escaped"},
        {"//server/share/escaped", "Path is absolute: //server/share/escaped"},
        {"\\\\?\\C:\\escaped", "Path is absolute: //?/C:/escaped"},
        {"C:/escaped", "Path contains ':': C:/escaped"},
        {"C:\\escaped", "Path contains ':': C:/escaped"},
        {"C:\\x/escaped", "Path contains ':': C:\\x/escaped"},
        {"D:escaped", "Path contains ':': D:escaped"},
        {"setup.exe:stream", "Path contains ':': setup.exe:stream"},
        {"docs/12:30.txt", "Path contains ':': docs/12:30.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        // The refused entry comes last: the ones before it are not written either.
        const auto zip = make_zip({{.name = "setup.exe", .content = "MZ"}, {.name = c.name, .content = "x"}});
        const auto extracted = extract_zip(zip, site.work);
        ASSERT_FALSE(extracted.has_value());
        EXPECT_EQ(extracted.error(), c.error);
        EXPECT_EQ(entries_below(site.work), std::vector<std::string>{});
        site.expect_nothing_outside();
    }
}

TEST(ArchiveExtract, links_that_would_lead_outside_the_folder_are_refused) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string error_part;  // a part of the expected text; empty: any reader text
    };
    const std::vector<Case> cases{
        {"link to an absolute folder",
         {{.name = "link", .type = Type::Symlink, .target = "@ABS@"}},
         "Link target leaves"},
        {"link climbing out", {{.name = "sub/link", .type = Type::Symlink, .target = "../../"}}, "Link target leaves"},
        // Each link's text stays inside by counting "..", but on disk a/b/s is the folder itself, so
        // a/b/t climbs two levels above it.
        {"chain of links",
         {{.name = "a/b/s", .type = Type::Symlink, .target = "../.."},
          {.name = "a/b/t", .type = Type::Symlink, .target = "s/../../.."},
          {.name = "setup.exe", .type = Type::Symlink, .target = "a/b/t/bin/sh"}},
         "Link target leaves"},
        {"link to a link to the folder",
         {{.name = "l2", .type = Type::Symlink, .target = "."},
          {.name = "l1", .type = Type::Symlink, .target = "l2/../victim"}},
         "Link target leaves the extraction folder: l1 -> l2/../victim"},
        {"link made before the link it runs through",
         {{.name = "l1", .type = Type::Symlink, .target = "sub/l2/.."},
          {.name = "sub/l2", .type = Type::Symlink, .target = "../.."}},
         "Link target leaves"},
        {"write through a link inside",
         {{.name = "link", .type = Type::Symlink, .target = "."}, {.name = "link/escaped", .content = "x"}},
         ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        for (auto& e : c.entries)
            if (auto at = e.target.find("@ABS@"); at != std::string::npos)
                e.target.replace(at, 5, text(site.dir.path()));
        const auto extracted = extract_zip(make_zip(c.entries), site.work);
        ASSERT_FALSE(extracted.has_value());
        EXPECT_FALSE(extracted.error().empty());
        if (!c.error_part.empty()) {
            EXPECT_NE(extracted.error().find(c.error_part), std::string::npos) << extracted.error();
        }
        EXPECT_FALSE(fs::exists(site.dir / "escaped"));
        site.expect_nothing_outside();
    }
}

TEST(ArchiveExtract, archives_that_pass_a_limit_are_refused_before_anything_is_written) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        ExtractLimits limits;
        std::string error;
    };
    const std::vector<Case> cases{
        {"too many entries",
         {{.name = "a", .content = "1"}, {.name = "b/", .type = Type::Directory}, {.name = "c", .content = "3"}},
         {.max_bytes = kMaxExtractedBytes, .max_entries = 2},
         "the archive holds more than 2 entries"},
        {"contents too large together",
         {{.name = "a", .content = std::string(600, 'a')}, {.name = "b", .content = std::string(600, 'b')}},
         {.max_bytes = 1000, .max_entries = kMaxArchiveEntries},
         "the archive's contents are larger than the limit of 1000 bytes"},
        {"one entry too large",
         {{.name = "a", .content = std::string(100000, 'a')}},
         {.max_bytes = 99999, .max_entries = 10},
         "the archive's contents are larger than the limit of 99999 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto extracted = extract_zip(make_zip(c.entries), dir.path(), c.limits);
        ASSERT_FALSE(extracted.has_value());
        EXPECT_EQ(extracted.error(), c.error);
        EXPECT_EQ(entries_below(dir.path()), std::vector<std::string>{});
    }
    // At the limits themselves the archive is accepted.
    TempDir dir;
    const auto extracted =
        extract_zip(make_zip({{.name = "a", .content = std::string(600, 'a')}, {.name = "b", .content = "b"}}),
                    dir.path(), {.max_bytes = 601, .max_entries = 2});
    EXPECT_TRUE(extracted.has_value()) << extracted.error();
}

// A real zip bomb: a few hundred kilobytes that inflate to 256 MiB of zeros. Its declared sizes pass
// the limit, so not one byte of it is written; with its sizes made to lie, the writing stops at what
// was declared, far below the limit.
TEST(ArchiveExtract, a_zip_bomb_writes_nothing_and_one_with_lying_sizes_no_more_than_it_declared) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    auto bomb = testing::make_zip_bomb(4, 64 * kMiB);
    ASSERT_LT(bomb.size(), 1 * kMiB);
    const ExtractLimits limits{.max_bytes = 16 * kMiB, .max_entries = kMaxArchiveEntries};

    TempDir honest;
    auto extracted = extract_zip(bomb, honest.path(), limits);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error(), "the archive's contents are larger than the limit of 16777216 bytes");
    EXPECT_EQ(entries_below(honest.path()), std::vector<std::string>{});

    testing::declare_sizes(bomb, 1000);
    TempDir lying;
    extracted = extract_zip(bomb, lying.path(), limits);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error(), "the archive entry zeros0.bin is larger than its declared size of 1000 bytes");
    EXPECT_LE(bytes_below(lying.path()), 1000u);
}

TEST(ArchiveExtract, damaged_archives_give_the_reader_text) {
    TempDir dir;
    auto zip = make_zip({{.name = "setup.exe", .content = std::string(5000, 'z')}});
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases{
        {"local header only", testing::to_bytes("PK\x03\x04 not really a zip")},
        {"cut in half", std::vector<std::uint8_t>(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto work = dir / c.name;
        fs::create_directory(work);
        const auto extracted = extract_zip(c.bytes, work);
        ASSERT_FALSE(extracted.has_value());
        EXPECT_FALSE(extracted.error().empty());
    }
}

}  // namespace
}  // namespace tarnwick::updater
