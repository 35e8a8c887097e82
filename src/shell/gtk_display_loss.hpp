#pragma once
// Learning that the connection to the window system is lost, for the gtk back-end.

namespace tarnwick::shell {

// Calls `on_lost` (which must not return) when the connection of GTK's default display breaks,
// in place of the window system's own handling, which ends the process at once. X11 only; false
// when the default display is not an X11 one and nothing was set up.
bool watch_display_loss(void (*on_lost)());

}  // namespace tarnwick::shell
