#pragma once
// The runtime is an X11 one: its tray, start-up notification and window capture speak X11.
// In a Wayland session it runs under XWayland, and so do the engine's own processes; the
// programs it launches for the user (a browser) keep the user's own choice.

#include <gio/gio.h>

#include <string>

namespace shell::gtk {

// Selects GDK's X11 backend for this process and, through GDK_BACKEND, for the processes
// the engine starts, whatever the environment asked for. Before gtk_init, while no other
// thread runs.
void select_x11_backend();

// Gives a program launched for the user the GDK_BACKEND it had before select_x11_backend
// (or none).
void hand_back_users_backend(GAppLaunchContext* context);

// Why no X11 display opened, in words that say what to change.
std::string no_x11_display();

}  // namespace shell::gtk
