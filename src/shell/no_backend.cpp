// The back-end of a build without a window system back-end (Windows, whose web view cannot be built
// here): the loop, its tasks and its quit run as in the headless back-end, but no window can be made,
// and the window system's monitor is not known. Start-up therefore runs up to the window step, which
// fails there with the back-end's own text.
#include "shell/backend.hpp"
#include "shell/headless.hpp"

namespace tarnwick::shell {
namespace {

class NoWindowBackend final : public Backend {
public:
    [[nodiscard]] std::expected<void, std::string> init(BackendHost& host) override { return loop_.init(host); }
    int run() override { return loop_.run(); }
    void quit(int code) override { loop_.quit(code); }
    void post(std::move_only_function<void()> task) override { loop_.post(std::move(task)); }
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> primary_monitor() override {
        return std::optional<Monitor>();
    }
    [[nodiscard]] std::expected<void, std::string> create_window(const WindowAttributes&,
                                                                 const WebviewSetup&) override {
        return std::unexpected(std::string("no window-system back-end is available"));
    }
    void deliver_channel_message(const std::string&, std::uint32_t, std::uint64_t, const base::Json&) override {}
    void destroy_windows() override {}

private:
    HeadlessBackend loop_;
};

}  // namespace

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<NoWindowBackend>(); }

}  // namespace tarnwick::shell
