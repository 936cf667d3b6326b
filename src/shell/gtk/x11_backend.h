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

// Whether an X error says only that a window went away before a request that named it
// reached the server (the window, or a drawable, is gone), or that it is no longer shown
// when it was to take the focus. Another client's window (a tray, its embedder, a window
// being captured) can go at any moment, and so can ours while GTK still speaks of it.
bool is_vanished_window_error(unsigned char error_code, unsigned char request_code);

// Keeps those errors from ending the program: GDK's handler, which ends it on any error
// outside its traps, still gets every other error. While one of its traps is pushed GDK
// puts its own handler in place and ours back after, so its traps see every error as
// before. Once the display is open, on the main thread; later calls do nothing.
void survive_vanished_windows();

// Why no X11 display opened, in words that say what to change.
std::string no_x11_display();

}  // namespace shell::gtk
