#pragma once
// The seam between the shell core and a window-system back-end. The core owns admission, dispatch and
// the run's policy; a back-end only runs the loop, makes windows and web views and carries page
// messages. Back-ends: gtk (the real window) and headless (tests).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/download_rule.hpp"
#include "shell/window.hpp"

namespace tarnwick::shell {

struct PageRequest;

// The exit code when the connection to the window system is lost: the code the window system's
// libraries end the process with on that road.
inline constexpr int kDisplayLostExitCode = 1;

enum class WindowEventKind { CloseRequested, Destroyed };

// What the core is told by a back-end. Every call comes on the loop thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    // The loop is ready: the core runs the start-up hook and delivers Ready. Called once, first.
    virtual void loop_ready() = 0;
    // One request from a page, as the bridge delivered it.
    virtual void page_request(PageRequest request) = 0;
    // A window event; when the last window is gone the core ends the loop.
    virtual void window_event(const std::string& label, WindowEventKind kind) = 0;
    // The window system asks the application to quit (loop thread).
    virtual void quit_requested() = 0;
    // Whether a download, as the web view tells of it when it starts, may be saved.
    virtual bool download_allowed(const DownloadStart& start) = 0;
    // Whether a document loaded into a frame below the top document is foreign to our servers.
    virtual bool foreign_frame(const std::string& frame_address) = 0;
    // The embedded asset at the path of the shell's asset origin, or nothing ("not found").
    virtual std::optional<std::string> asset(const std::string& path) = 0;
    // The process's quit signal, from any thread: long waits on the loop thread end at once, later page
    // commands are refused, and quit_requested() follows on the loop thread.
    virtual void quit_signalled() = 0;
    // The connection to the window system is lost (the display server ended). Called on the thread
    // that met the loss, from where nothing of the window system can be used any more: the core
    // delivers Exit, so the servers are stopped, and ends the process with kDisplayLostExitCode.
    [[noreturn]] virtual void display_lost() = 0;
    // The application's identifier, which names its per-user folders (the web view's data and cache).
    virtual std::string app_identifier() const = 0;
    // The run's request key, which every page request must carry (the bridge script holds it).
    virtual std::string request_key() const = 0;
};

// What a new web view needs besides its window's attributes.
struct WebviewSetup {
    // Scripts for the page's own script world, top frame only, at document start, in order.
    std::vector<std::string_view> page_scripts;
    // The bridge script for the shell's isolated script world (top frame only); it holds the run's key.
    std::string bridge_script;
    std::optional<Icon> icon;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Prepares the window system on the calling thread, which then runs the loop.
    [[nodiscard]] virtual std::expected<void, std::string> init(BackendHost& host) = 0;
    // Runs the loop on the calling thread: host.loop_ready() first, then events until quit(); returns
    // the code given to quit(). A quit() that came before run() makes run() return at once after
    // loop_ready().
    virtual int run() = 0;
    // Ends the loop with the code; callable from any thread. The first code wins.
    virtual void quit(int code) = 0;
    // Queues a task for the loop thread (any thread); tasks queued after the loop ended are dropped.
    virtual void post(std::move_only_function<void()> task) = 0;
    // The primary monitor: a monitor, no monitor, or the window system's error.
    [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
    // Creates a window and its web view (web-view label = window label). Loop thread only.
    [[nodiscard]] virtual std::expected<void, std::string> create_window(const WindowAttributes& attributes,
                                                                         const WebviewSetup& setup) = 0;
    // Hands one message of a page channel to the web view's page (loop thread only); nothing happens
    // when the web view is gone.
    virtual void deliver_channel_message(const std::string& webview_label, std::uint32_t channel_id,
                                         std::uint64_t index, const base::Json& message) = 0;
    // Closes and releases every window without asking (loop thread only).
    virtual void destroy_windows() = 0;
};

// The window-system back-end of this platform, defined once by each back-end: gtk on Linux; on
// Windows, whose web view cannot be built here, a loop without windows whose window step fails with
// "no window-system back-end is available".
std::unique_ptr<Backend> make_default_backend();

}  // namespace tarnwick::shell
