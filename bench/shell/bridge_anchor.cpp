// The bare round trip that the page bridge is measured against: one window with the same web view, a
// message handler with reply registered in the page's own world, and nothing else. The handler reads
// each posted text and answers "[]", what `list_servers` answers with no servers. The page's last
// message, "done:<report>", ends the loop; the report and the arrival times of the calls go to
// standard output.
//   shell_bridge_anchor URL      (needs DISPLAY)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "arrivals.hpp"

namespace {

GMainLoop* loop = nullptr;
std::vector<tarnwick::bench::ArrivalClock::time_point> arrivals;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    const auto now = tarnwick::bench::ArrivalClock::now();
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
    if (text && std::strncmp(text.get(), "done:", 5) == 0) {
        tarnwick::bench::print_report(text.get() + 5, arrivals);
        g_main_loop_quit(loop);
    } else {
        arrivals.push_back(now);
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "[]");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shell_bridge_anchor URL\n");
        return 2;
    }
    // The launcher's own setting, so that both web processes render the same way.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open a display\n");
        return 2;
    }
    arrivals.reserve(1 << 16);
    loop = g_main_loop_new(nullptr, FALSE);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-with-reply-received::anchor", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "anchor", nullptr);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    g_main_loop_run(loop);
    gtk_widget_destroy(window);
    g_object_unref(context);
    g_object_unref(manager);
    g_main_loop_unref(loop);
    return 0;
}
