// The names a download is saved under: the page's suggestion reduced to a file name, and the other
// names tried when that one is taken.
#include <gtest/gtest.h>

#include "shell/download_name.hpp"

namespace tarnwick::shell {
namespace {

TEST(DownloadName, a_suggestion_becomes_a_plain_file_name) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report.pdf"}, {"../../.bashrc", ".bashrc"}, {"a/b\\c.txt", "c.txt"},           {"", "download"},
        {"..", "download"},           {"dir/", "download"},         {"tab\there.txt", "tab_here.txt"},
    };
    for (const auto& [suggested, name] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(download_file_name(suggested), name);
    }
}

TEST(DownloadName, other_names_number_the_stem_and_keep_the_extension) {
    const std::tuple<const char*, unsigned, const char*> cases[] = {
        {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 12, "report (12).pdf"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"notes", 1, "notes (1)"},
        {".profile", 1, ".profile (1)"},
    };
    for (const auto& [name, n, other] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(numbered_file_name(name, n), other);
    }
}

}  // namespace
}  // namespace tarnwick::shell
