// The main window's behaviour: hide on close, and the one way of bringing it back.

#include <optional>

#include "lib/app.h"

namespace dorvi {

std::atomic<bool> QUITTING{false};

void show_main_window(const shell::AppHandle& app) {
    std::optional<shell::Window> window = app.find_window_by_label(kMainWindowLabel);
    if (!window) return;
    // All three are sent every time: the window's state is never read, so a hidden, a
    // minimised and an already focused window all come out the same.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
    show_main_window(app);
    // Another launch's path or address must not steer this instance: both are dropped unread.
    (void)args;
    (void)cwd;
}

void hide_on_close(shell::Window& window, const shell::WindowEvent& event) {
    const auto* close = event.as<shell::CloseRequested>();
    if (!close) return;
    if (QUITTING.load()) return;
    // The answer first: the shell reads it only after this hook has returned.
    close->prevent_close();
    (void)window.hide();
}

}  // namespace dorvi
