#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace shell::gtk {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void bind_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> task) {
    // The heap closure belongs to the idle source from here on; free_task releases it
    // whether or not it ever runs.
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), free_task);
}

}  // namespace shell::gtk
