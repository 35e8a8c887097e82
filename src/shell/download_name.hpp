#pragma once
// The names under which a page's download is saved: never a path, and never a name already taken.
#include <string>
#include <string_view>

namespace tarnwick::shell {

// The file name to save a download under: the last part of the name the page suggested, "download"
// when that is empty, "." or "..".
std::string download_file_name(std::string_view suggested);

// The n-th other name for a file name: "report.pdf" gives "report (1).pdf", "notes" gives
// "notes (1)"; a leading dot does not start an extension (".profile" gives ".profile (1)").
std::string numbered_file_name(std::string_view name, unsigned n);

}  // namespace tarnwick::shell
