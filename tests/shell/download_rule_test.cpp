// Which downloads are saved: judged by the document that starts them and the address they fetch.
#include "shell/download_rule.hpp"

#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

bool own_8100(std::uint16_t port) { return port == 8100; }

// Read by the case names, each DownloadStart holds the fetched address, the referrer if any, the
// top document's address and whether a foreign frame is present. An own address needs an own
// referrer, blob: goes by the origin inside it, and data: is saved only with no foreign frame and
// an own top document.
TEST(DownloadRule, the_starting_document_and_the_address_must_both_be_our_servers) {
    const std::string own = "http://127.0.0.1:8100/";
    const std::string other = "http://127.0.0.2:8100/";
    const struct {
        const char* name;
        DownloadStart start;
        bool allowed;
    } cases[] = {
        {"own link", {own + "file/a.txt", own + "page", own, false}, true},
        {"own link by localhost", {"http://localhost:8100/a", "http://localhost:8100/", own, false}, true},
        {"own link, foreign frame beside it", {own + "a", own, own, true}, true},
        {"foreign frame, foreign address", {other + "a", other + "frame", own, true}, false},
        {"foreign frame, our address", {own + "a", other, own, true}, false},
        {"our page, foreign address", {other + "a.txt", own, own, false}, false},
        {"no referrer", {own + "a", std::nullopt, own, false}, false},
        {"another port of ours is not ours", {"http://127.0.0.1:8101/a", own, own, false}, false},
        {"our blob", {"blob:http://127.0.0.1:8100/1e3b", std::nullopt, own, true}, true},
        {"foreign blob", {"blob:http://127.0.0.2:8100/1e3b", std::nullopt, own, false}, false},
        {"our data, no foreign frame", {"data:text/plain,x", std::nullopt, own, false}, true},
        {"data beside a foreign frame", {"data:text/plain,x", std::nullopt, own, true}, false},
        {"data in a foreign top document", {"DATA:text/plain,x", std::nullopt, other, false}, false},
        {"another scheme", {"file:///etc/passwd", own, own, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_allowed(c.start, own_8100), c.allowed);
    }
}

// An empty address is foreign, while about:blank, about:srcdoc and data: frames are not; a blob:
// frame goes by the origin inside it.
TEST(DownloadRule, frames_of_our_servers_and_what_they_made_are_not_foreign) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8100/frame", false},
        {"http://localhost:8100/", false},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"data:text/html,<p>", false},
        {"blob:http://127.0.0.1:8100/1e3b", false},
        {"blob:http://127.0.0.2:8100/1e3b", true},
        {"http://127.0.0.2:8100/", true},
        {"https://example.com/", true},
        {"", true},
    };
    for (const auto& [address, foreign] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(foreign_frame(address, own_8100), foreign);
    }
}

// The refusal names the referrer. With none, download_starter_text takes the address inside a
// blob: URL without its prefix, and a data: address gives a fixed phrase.
TEST(DownloadRule, the_refusal_names_the_starter_else_the_blob_maker) {
    EXPECT_EQ(download_refused_text({"http://127.0.0.2:1/a", "http://127.0.0.2:1/", "", false}),
              "Refused a download started by http://127.0.0.2:1/: only pages of the launcher's own servers may "
              "save files");
    EXPECT_EQ(download_starter_text({"blob:http://127.0.0.2:1/1e3b", std::nullopt, "", false}),
              "http://127.0.0.2:1/1e3b");
    EXPECT_EQ(download_starter_text({"data:,x", std::nullopt, "", false}), "a page without an address");
}

}  // namespace
}  // namespace tarnwick::shell
