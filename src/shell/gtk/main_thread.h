#pragma once
// The one way onto the GLib main loop from any thread. Worker threads never touch
// GTK or WebKit themselves; they hand a closure over here.

#include <functional>

namespace shell::gtk {

// Remembers the calling thread as the loop's thread. Called once, before the loop runs.
void bind_main_thread();
bool on_main_thread();

// Runs the closure on the main loop, later, in the order posted.
void post_to_main(std::function<void()> task);

}  // namespace shell::gtk
