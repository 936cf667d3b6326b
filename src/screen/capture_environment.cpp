#include "screen/capture_environment.h"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

#include "screen/enumerate.h"

namespace screen {

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_entry(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // Linux keeps at most 15 bytes of a thread's name.
    (void)pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    try {
        start->body();
    } catch (...) {
        // The body's scopes have released what it held; the process goes on.
    }
    return nullptr;
}

}  // namespace

shell::Result<void> spawn_named_thread(const std::string& name, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, thread_entry, start.get());
    if (rc != 0) {
        // `start` still owns the body here, so its values are released before we return.
        start.reset();
        return shell::err(std::system_category().message(rc) + " (os error " + std::to_string(rc) + ")");
    }
    start.release();  // the thread owns it now
    pthread_detach(thread);
    return {};
}

CaptureEnvironment default_capture_environment() {
    CaptureEnvironment env;
    env.window_system = [] () -> capture::WindowSystem& { return capture::x11_window_system(); };
    env.spawn_thread = spawn_named_thread;
    env.list_windows = [] { return enumerate_windows(); };
    env.now = [] { return CaptureClock::now(); };
    env.sleep = [](CaptureClock::duration d) { std::this_thread::sleep_for(d); };
    return env;
}

}  // namespace screen
