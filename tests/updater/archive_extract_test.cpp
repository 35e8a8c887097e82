// Extraction of ZIP packages into the work folder, and the refusal of entries that would land outside.
#include <gtest/gtest.h>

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

std::vector<std::string> entries_below(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ArchiveExtract, files_folders_links_and_modes_are_extracted_into_the_folder) {
    TempDir dir;
    const auto work = dir / "work";
    fs::create_directory(work);
    const auto zip = make_zip({
        {.name = "readme.txt", .content = "hello"},
        {.name = "bin/", .type = Type::Directory},
        {.name = "bin/setup.exe", .content = "#!/bin/sh\n", .mode = 0755},
        {.name = "bin/current", .type = Type::Symlink, .target = "setup.exe"},
        {.name = "docs/a/b.txt", .content = std::string(100000, 'x')},
        {.name = "up", .type = Type::Symlink, .target = "docs/a/../a"},
    });
    const auto extracted = extract_zip(zip, work);
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    EXPECT_EQ(read_file(work / "readme.txt"), "hello");
    EXPECT_EQ(read_file(work / "docs/a/b.txt"), std::string(100000, 'x'));
    EXPECT_TRUE(fs::is_symlink(work / "bin/current"));
    EXPECT_EQ(fs::read_symlink(work / "bin/current"), "setup.exe");
    EXPECT_NE(fs::status(work / "bin/setup.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(entries_below(dir.path()),
              (std::vector<std::string>{"work", "work/bin", "work/bin/current", "work/bin/setup.exe", "work/docs",
                                        "work/docs/a", "work/docs/a/b.txt", "work/readme.txt", "work/up"}));
}

TEST(ArchiveExtract, entries_that_would_land_outside_the_folder_are_refused) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string error_part;  // a part of the expected text; empty: any reader text
    };
    // Names that would leave the work folder point at dir/"escaped" (absolute forms are filled in below).
    const std::vector<Case> cases{
        {"dot-dot entry",
         {{.name = "ok.txt", .content = "1"}, {.name = "../escaped", .content = "x"}},
         "Path contains '..'"},
        {"dot-dot in the middle", {{.name = "a/../../escaped", .content = "x"}}, "Path contains '..'"},
        {"absolute entry", {{.name = "@ABS@/escaped", .content = "x"}}, "Path is absolute"},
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
        TempDir dir;
        const auto work = dir / "work";
        fs::create_directory(work);
        testing::write_file(dir / "victim", "untouched");
        for (auto& e : c.entries) {
            for (auto* text : {&e.name, &e.target})
                if (auto at = text->find("@ABS@"); at != std::string::npos) text->replace(at, 5, dir.path().string());
        }
        const auto extracted = extract_zip(make_zip(c.entries), work);
        ASSERT_FALSE(extracted.has_value());
        EXPECT_FALSE(extracted.error().empty());
        if (!c.error_part.empty()) {
            EXPECT_NE(extracted.error().find(c.error_part), std::string::npos) << extracted.error();
        }
        // Nothing was written outside the work folder, and the file outside is unchanged.
        EXPECT_FALSE(fs::exists(dir / "escaped"));
        EXPECT_EQ(read_file(dir / "victim"), "untouched");
        for (const auto& name : entries_below(dir.path()))
            EXPECT_TRUE(name == "victim" || name == "work" || name.starts_with("work/")) << name;
    }
}

TEST(ArchiveExtract, archives_that_pass_a_limit_are_refused) {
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
    }
    // At the limits themselves the archive is accepted.
    TempDir dir;
    const auto extracted =
        extract_zip(make_zip({{.name = "a", .content = std::string(600, 'a')}, {.name = "b", .content = "b"}}),
                    dir.path(), {.max_bytes = 601, .max_entries = 2});
    EXPECT_TRUE(extracted.has_value()) << extracted.error();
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
