#include "shell/gtk_display_loss.hpp"

#include <gdk/gdkx.h>

namespace tarnwick::shell {
namespace {

void (*display_lost_handler)() = nullptr;

// Xlib ends the process when this returns; the handler set here never returns.
int on_io_error(Display*) {
    display_lost_handler();
    return 0;
}

}  // namespace

bool watch_display_loss(void (*on_lost)()) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    display_lost_handler = on_lost;
    // Replaces GDK's handler, which writes a message and ends the process with 1 at once.
    XSetIOErrorHandler(&on_io_error);
    return true;
}

}  // namespace tarnwick::shell
