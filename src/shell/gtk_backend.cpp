// The real window: GTK 3 with a WebKitGTK 4.1 web view, and the page bridge in a script world of our own.
#include "shell/backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "shell/admission.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/download_name.hpp"
#include "shell/gtk_display_loss.hpp"

namespace tarnwick::shell {
namespace {

constexpr LogicalSize kDefaultInnerSize{800, 600};
// Set on a web view whose top document received a frame of a foreign origin.
constexpr const char* kForeignFramesKey = "tarnwick-foreign-frames";

template <class T>
struct GObjectUnref {
    void operator()(T* object) const noexcept {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// The monitor that contains the desktop point (0, 0), else the primary one, else the first.
GdkMonitor* pick_primary_monitor(GdkDisplay* display) {
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        if (geometry.x <= 0 && geometry.y <= 0 && geometry.x + geometry.width > 0 && geometry.y + geometry.height > 0)
            return monitor;
    }
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    return count > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// GDK reports "application pixels"; one of them is `scale` physical pixels (GDK's scale is an integer).
Monitor describe_monitor(GdkMonitor* monitor) {
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry, workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const auto side = [scale](int logical) { return static_cast<std::uint32_t>(std::max(0, logical) * scale); };
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model ? model : "";
    m.size = {side(geometry.width), side(geometry.height)};
    m.position = {geometry.x * scale, geometry.y * scale};
    m.work_area_size = {side(workarea.width), side(workarea.height)};
    m.work_area_position = {workarea.x * scale, workarea.y * scale};
    m.scale_factor = static_cast<double>(scale);
    return m;
}

// One window with its web view.
struct WindowEntry {
    class GtkBackend* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GObjectPtr<WebKitUserContentManager> manager;
    bool center = false;
    bool centred_with_frame = false;
};

// Keeps the reply of one posted message, and the script context its answer is made in, until the
// answer goes back.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// The one web context of the process, made on first use and kept, as the library's default one is. Its
// data and cache live in the user's folders named after the application's identifier, not after the
// executable, so a renamed executable keeps what its pages stored.
WebKitWebContext* shared_web_context(const std::string& identifier) {
    static WebKitWebContext* const context = [&identifier] {
        std::unique_ptr<gchar, decltype(&g_free)> data(
            g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr), g_free);
        std::unique_ptr<gchar, decltype(&g_free)> cache(
            g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr), g_free);
        GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
            "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
        return webkit_web_context_new_with_website_data_manager(data_manager.get());
    }();
    return context;
}

class GtkBackend;
// The back-end whose loop runs in this process; the asset scheme, registered once per process,
// answers through it.
GtkBackend* active_backend = nullptr;

class GtkBackend final : public Backend {
public:
    ~GtkBackend() override {
        accepting_->store(false);
        destroy_windows();
        if (active_backend == this) active_backend = nullptr;
        if (context_) g_signal_handlers_disconnect_by_data(context_, this);
        if (loop_) g_main_loop_unref(loop_);
    }

    std::expected<void, std::string> init(BackendHost& host) override {
        host_ = &host;
        // Measured under Xvfb: the web process needs far less memory without the DMA-BUF renderer.
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
        if (!gtk_init_check(nullptr, nullptr))
            return std::unexpected(std::string("cannot open a display: no window system is available"));
        loop_ = g_main_loop_new(nullptr, FALSE);
        WebKitWebContext* context = context_ = shared_web_context(host.app_identifier());
        static bool scheme_registered = false;
        if (!scheme_registered) {
            scheme_registered = true;
            webkit_web_context_register_uri_scheme(context, kAssetScheme, &GtkBackend::on_asset_request, nullptr,
                                                   nullptr);
        }
        active_backend = this;
        (void)watch_display_loss(&GtkBackend::on_display_lost);
        gdk_event_handler_set(&GtkBackend::on_gdk_event, nullptr, nullptr);
        g_signal_connect(context, "download-started", G_CALLBACK(&GtkBackend::on_download_started), this);
        return {};
    }

    int run() override {
        host_->loop_ready();
        if (!quit_code()) g_main_loop_run(loop_);
        accepting_->store(false);
        std::lock_guard lock(mutex_);
        return quit_code_.value_or(0);
    }

    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            if (!quit_code_) quit_code_ = code;
        }
        // Through the loop's own queue, so a quit asked before the loop runs is not lost.
        g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::on_quit, g_main_loop_ref(loop_),
                        reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    }

    void post(std::move_only_function<void()> task) override {
        if (!accepting_->load()) return;
        auto* boxed = new Task{accepting_, std::move(task)};
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_task, boxed,
                        [](gpointer data) { delete static_cast<Task*>(data); });
    }

    std::expected<std::optional<Monitor>, std::string> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::unexpected(std::string("no display is open"));
        GdkMonitor* monitor = pick_primary_monitor(display);
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(describe_monitor(monitor));
    }

    std::expected<void, std::string> create_window(const WindowAttributes& attributes,
                                                   const WebviewSetup& setup) override;

    void deliver_channel_message(const std::string& webview_label, std::uint32_t channel_id, std::uint64_t index,
                                 const base::Json& message) override {
        auto it = windows_.find(webview_label);
        if (it == windows_.end()) return;
        const std::string script = bridge::channel_script(channel_id, index, message);
        webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), static_cast<gssize>(script.size()),
                                            bridge::kWorldName, nullptr, nullptr, nullptr, nullptr);
    }

    void destroy_windows() override {
        auto windows = std::move(windows_);
        windows_.clear();
        for (auto& [label, entry] : windows) {
            g_signal_handlers_disconnect_by_data(entry->window, entry.get());
            g_signal_handlers_disconnect_by_data(entry->manager.get(), entry.get());
            g_signal_handlers_disconnect_by_data(entry->view, entry.get());
            gtk_widget_destroy(entry->window);
        }
    }

private:
    // A queued task; it runs only while its back-end's loop still takes tasks.
    struct Task {
        std::shared_ptr<std::atomic<bool>> accepting;
        std::move_only_function<void()> run;
    };

    std::optional<int> quit_code() {
        std::lock_guard lock(mutex_);
        return quit_code_;
    }

    static gboolean on_quit(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        // A dialog the page opened (printing, choosing a file) may run a loop of its own inside ours,
        // which would hold off the end of ours until someone answered it: answer it now.
        close_dialogs();
        return G_SOURCE_REMOVE;
    }

    static void close_dialogs() {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next) g_object_ref(it->data);
        for (GList* it = toplevels; it; it = it->next) {
            if (GTK_IS_DIALOG(it->data)) gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_DELETE_EVENT);
        }
        g_list_free_full(toplevels, g_object_unref);
    }

    // The display server is gone: nothing of GTK works any more, so the run ends on the spot.
    [[noreturn]] static void on_display_lost() {
        if (active_backend) active_backend->host_->display_lost();
        platform::exit_process(kDisplayLostExitCode);
    }

    // ---- Close requests while a dialog of the page is open ----
    // A modal dialog of the page (printing, choosing a file) holds a grab, and GTK drops a close
    // request for a window beneath it. Such a request is taken before GTK sees it: the page's dialogs
    // are answered, and the close is delivered once their loops have returned.
    static void on_gdk_event(GdkEvent* event, gpointer) {
        if (event->type == GDK_DELETE && active_backend) {
            for (auto& [label, entry] : active_backend->windows_) {
                if (gtk_widget_get_window(entry->window) != event->any.window || !held_by_dialog(*entry)) continue;
                close_dialogs();
                g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::on_deferred_close, new std::string(label),
                                [](gpointer data) { delete static_cast<std::string*>(data); });
                return;
            }
        }
        gtk_main_do_event(event);
    }

    // Whether a modal window other than this one holds the input of its window group.
    static bool held_by_dialog(const WindowEntry& entry) {
        GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(entry.window)));
        return grab && gtk_widget_get_toplevel(grab) != entry.window;
    }

    static gboolean on_deferred_close(gpointer data) {
        if (!active_backend) return G_SOURCE_REMOVE;
        auto it = active_backend->windows_.find(*static_cast<std::string*>(data));
        if (it == active_backend->windows_.end()) return G_SOURCE_REMOVE;
        // The page may have opened another dialog meanwhile (a page printing in a loop does).
        if (held_by_dialog(*it->second)) {
            close_dialogs();
            return G_SOURCE_CONTINUE;
        }
        gtk_window_close(GTK_WINDOW(it->second->window));
        return G_SOURCE_REMOVE;
    }

    static gboolean on_task(gpointer data) {
        auto* task = static_cast<Task*>(data);
        if (task->accepting->load()) task->run();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        entry->owner->host_->window_event(entry->label, WindowEventKind::CloseRequested);
        return FALSE;  // let the window close
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        GtkBackend* owner = entry->owner;
        const std::string label = entry->label;
        g_signal_handlers_disconnect_by_data(entry->manager.get(), entry);
        g_signal_handlers_disconnect_by_data(entry->view, entry);
        owner->windows_.erase(label);  // releases the entry
        owner->host_->window_event(label, WindowEventKind::Destroyed);
    }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        if (entry->center && !entry->centred_with_frame) {
            entry->centred_with_frame = true;
            entry->owner->center_window(*entry);
        }
        return FALSE;
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data);
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);

    // Places the window's outer frame in the middle of the primary monitor's work area, in physical
    // pixels, each half truncated toward zero.
    void center_window(WindowEntry& entry) {
        auto monitor = primary_monitor();
        if (!monitor || !*monitor) return;
        const Monitor& m = **monitor;
        const int scale = static_cast<int>(m.scale_factor);
        int width = 0, height = 0;
        GdkWindow* gdk_window = gtk_widget_get_window(entry.window);
        if (gdk_window) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            width = frame.width;
            height = frame.height;
        } else {
            gtk_window_get_size(GTK_WINDOW(entry.window), &width, &height);
        }
        const std::int64_t outer_w = std::int64_t{width} * scale, outer_h = std::int64_t{height} * scale;
        const std::int64_t left = m.work_area_position.x + (std::int64_t{m.work_area_size.width} - outer_w) / 2;
        const std::int64_t top = m.work_area_position.y + (std::int64_t{m.work_area_size.height} - outer_h) / 2;
        gtk_window_move(GTK_WINDOW(entry.window), static_cast<int>(left / scale), static_cast<int>(top / scale));
    }

    BackendHost* host_ = nullptr;
    WebKitWebContext* context_ = nullptr;  // the process's, not owned
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::optional<int> quit_code_;
    std::shared_ptr<std::atomic<bool>> accepting_ = std::make_shared<std::atomic<bool>>(true);
    std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
};

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Only the bridge can post here, and it always sends its key and the document's address: a
    // message without them cannot be answered on anybody's behalf. The message is one text, copied
    // out of the script engine once.
    std::optional<bridge::Message> message;
    std::size_t text_length = 0;
    if (jsc_value_is_string(value)) {
        std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
        const std::string_view view = text ? std::string_view(text.get()) : std::string_view();
        text_length = view.size();
        if (text) message = bridge::read_message(view);
    }
    if (!message) {
        platform::print_stderr("Dropped a page request without the bridge's key and address");
        return FALSE;
    }
    auto& request = message->request;
    // Reply values are made in the context of the received value (one of our own crashed the
    // script engine).
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    PageRequest page{entry->label,
                     entry->label,
                     std::move(message->url),
                     std::move(message->key),
                     request ? std::move(request->command) : std::string(),
                     request ? std::move(request->payload) : Payload(base::Json()),
                     [pending, call_id = message->call_id](InvokeResponse response) {
                         const std::string reply_text = bridge::reply_text(call_id, response);
                         GObjectPtr<JSCValue> answer(jsc_value_new_string(pending->context, reply_text.c_str()));
                         webkit_script_message_reply_return_value(pending->reply, answer.get());
                     }};
    if (!request) page.unreadable = std::move(request.error());
    page.text_length = text_length;
    entry->owner->host_->page_request(std::move(page));
    return TRUE;
}

// The shell's asset origin: answered from the embedded assets at its own host, "not found" otherwise.
void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    auto url = base::Url::parse(webkit_uri_scheme_request_get_uri(request));
    std::optional<std::string> content;
    if (active_backend && url && url->host_kind() == base::HostKind::Domain && url->host() == kAssetHost &&
        !url->port())
        content = active_backend->host_->asset(url->path());
    if (!content) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_uri(request));
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = content->size();
    GBytes* bytes = g_bytes_new(content->data(), size);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    std::unique_ptr<char, decltype(&g_free)> type(g_content_type_guess(url->path().c_str(), nullptr, 0, nullptr),
                                                  g_free);
    std::unique_ptr<char, decltype(&g_free)> mime(type ? g_content_type_get_mime_type(type.get()) : nullptr, g_free);
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(size), mime ? mime.get() : nullptr);
}

// ---- Downloads: who starts them and what they fetch ----

// What the web view tells of a download of the address: the referrer its request names, the top
// document and whether a foreign frame loaded into it.
DownloadStart describe_download(WebKitDownload* download, const char* address) {
    DownloadStart start;
    start.address = address ? address : "";
    WebKitURIRequest* request = webkit_download_get_request(download);
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    if (const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr)
        start.starter = referrer;
    WebKitWebView* view = webkit_download_get_web_view(download);
    const char* top = view ? webkit_web_view_get_uri(view) : nullptr;
    start.top_document = top ? top : "";
    start.foreign_frames = !view || g_object_get_data(G_OBJECT(view), kForeignFramesKey) != nullptr;
    return start;
}

// Refuses the download with one line on standard error unless the rule lets it be saved.
bool admit_download(BackendHost& host, WebKitDownload* download, const char* address) {
    const DownloadStart start = describe_download(download, address);
    if (host.download_allowed(start)) return true;
    platform::print_stderr(download_refused_text(start));
    webkit_download_cancel(download);
    return false;
}

// Downloads are judged as they start, by the document that starts them and the address they fetch;
// anything else is cancelled before a byte is written.
void GtkBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    if (!admit_download(*self->host_, download, request ? webkit_uri_request_get_uri(request) : nullptr)) return;
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkBackend::on_decide_destination), nullptr);
}

// Marks a web view whose top document received a frame of a foreign origin, until its next document.
gboolean GtkBackend::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (static_cast<WindowEntry*>(data)->owner->host_->foreign_frame(address ? address : ""))
        g_object_set_data(G_OBJECT(view), kForeignFramesKey, GINT_TO_POINTER(1));
    return FALSE;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), kForeignFramesKey, nullptr);
}

// The user's download folder, made when it is missing.
std::string download_folder() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::unique_ptr<char, decltype(&g_free)> fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr), g_free);
    std::string folder = special ? special : fallback.get();
    g_mkdir_with_parents(folder.c_str(), 0700);
    return folder;
}

// Creates an empty file under the first free name (the name, then "name (1).ext", ...): the name is
// ours from then on, and no file that was there is ever replaced. The path, or the reason for none.
[[nodiscard]] std::expected<std::string, std::string> reserve_download_path(const std::string& folder,
                                                                            const std::string& name) {
    constexpr unsigned kMaxTries = 10000;
    for (unsigned n = 0; n < kMaxTries; ++n) {
        const std::string candidate = n == 0 ? name : numbered_file_name(name, n);
        std::unique_ptr<char, decltype(&g_free)> path(g_build_filename(folder.c_str(), candidate.c_str(), nullptr),
                                                      g_free);
        GObjectPtr<GFile> file(g_file_new_for_path(path.get()));
        GError* error = nullptr;
        GObjectPtr<GFileOutputStream> stream(g_file_create(file.get(), G_FILE_CREATE_NONE, nullptr, &error));
        if (stream) return std::string(path.get());
        const bool exists = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
        std::string reason = error->message;
        g_error_free(error);
        if (!exists) return std::unexpected(reason);
    }
    return std::unexpected(fmt::format("no free name for {} in {}", name, folder));
}

gboolean GtkBackend::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
    // The address the download ended up at, after any redirects, is judged as its first one was.
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!active_backend) {
        webkit_download_cancel(download);
        return TRUE;
    }
    if (!admit_download(*active_backend->host_, download, response ? webkit_uri_response_get_uri(response) : nullptr))
        return TRUE;
    const std::string folder = download_folder();
    auto path = reserve_download_path(folder, download_file_name(suggested_name ? suggested_name : ""));
    if (!path) {
        platform::print_stderr(fmt::format("Cancelled a download: {}", path.error()));
        webkit_download_cancel(download);
        return TRUE;
    }
    // The file at the path is the empty one reserved above, so writing over it loses nothing.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path->c_str());
    return TRUE;
}

std::expected<void, std::string> GtkBackend::create_window(const WindowAttributes& attributes,
                                                           const WebviewSetup& setup) {
    auto entry = std::make_unique<WindowEntry>();
    entry->owner = this;
    entry->label = attributes.label;
    entry->center = attributes.center;

    entry->manager.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = entry->manager.get();
    // The handler exists only in our own script world, so neither the page's scripts nor any frame's
    // scripts can reach it; the bridge in that world is injected into the top frame alone.
    g_signal_connect(manager, fmt::format("script-message-with-reply-received::{}", bridge::kHandlerName).c_str(),
                     G_CALLBACK(&GtkBackend::on_script_message), entry.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge::kHandlerName,
                                                                                bridge::kWorldName))
        return std::unexpected(std::string("cannot register the page bridge"));
    WebKitUserScript* bridge_script = webkit_user_script_new_for_world(
        setup.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        bridge::kWorldName, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, bridge_script);
    webkit_user_script_unref(bridge_script);
    for (std::string_view source : setup.page_scripts) {
        const std::string text(source);
        WebKitUserScript* script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }

    entry->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager, nullptr));
    entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(entry->window);
    gtk_window_set_title(window, attributes.title.c_str());
    gtk_window_set_resizable(window, attributes.resizable);
    gtk_window_set_decorated(window, attributes.decorations);
    gtk_window_set_deletable(window, attributes.closable);
    gtk_window_set_keep_above(window, attributes.always_on_top);
    gtk_window_set_focus_on_map(window, attributes.focused);
    if (setup.icon && setup.icon->rgba) {
        const Icon& icon = *setup.icon;
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
            static_cast<int>(icon.width * 4), nullptr, nullptr));
        gtk_window_set_icon(window, pixbuf.get());
    }

    // Sizes arrive in logical pixels; the window system takes physical ones divided by its own scale.
    auto monitor = primary_monitor();
    const double scale = monitor && *monitor ? (*monitor)->scale_factor : 1.0;
    const int gdk_scale = std::max(1, static_cast<int>(scale));
    const PhysicalSize inner = to_physical(attributes.inner_size.value_or(kDefaultInnerSize), scale);
    gtk_window_set_default_size(window, static_cast<int>(inner.width) / gdk_scale,
                                static_cast<int>(inner.height) / gdk_scale);
    if (attributes.min_inner_size) {
        const PhysicalSize min = to_physical(*attributes.min_inner_size, scale);
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(min.width) / gdk_scale;
        hints.min_height = static_cast<int>(min.height) / gdk_scale;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));

    g_signal_connect(entry->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), entry.get());
    g_signal_connect(entry->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), nullptr);
    g_signal_connect(entry->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), entry.get());
    g_signal_connect(entry->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), entry.get());
    g_signal_connect(entry->window, "map-event", G_CALLBACK(&GtkBackend::on_map), entry.get());
    if (attributes.center) center_window(*entry);
    if (attributes.maximized) gtk_window_maximize(window);
    if (attributes.fullscreen) gtk_window_fullscreen(window);

    webkit_web_view_load_uri(entry->view, attributes.url.as_str().c_str());
    if (attributes.visible) gtk_widget_show_all(entry->window);
    windows_.emplace(attributes.label, std::move(entry));
    return {};
}

}  // namespace

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace tarnwick::shell
