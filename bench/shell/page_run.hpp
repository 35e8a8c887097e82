#pragma once
// Runs one fixture page in a window of the real web view until it has posted its report.
#include <chrono>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include "base/try.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "tests/support/webview_fixture.hpp"

namespace tarnwick::shell::testing {

// Shows `url` in one 400x300 window titled `title` of an application built from `builder` and
// `context`, until the page has posted a report to `server` or the time is up. The reports, or the
// build's error.
inline std::expected<std::vector<std::string>, std::string> run_page(Builder builder, AppContext context,
                                                                     const PageServer& server, const std::string& url,
                                                                     const std::string& title,
                                                                     std::chrono::seconds limit) {
    builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(WindowBuilder(app, "main", *base::Url::parse(url)).title(title).inner_size(400, 300).build());
        return {};
    });
    App app = TARNWICK_TRY(builder.backend(make_default_backend()).build(std::move(context)));
    std::vector<std::string> reports;
    std::thread watcher([&] {
        reports = server.wait_for_reports(1, limit);
        app.handle().exit(0);
    });
    app.run_return(nullptr);
    watcher.join();
    return reports;
}

}  // namespace tarnwick::shell::testing
