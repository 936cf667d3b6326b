#include "base/thread.h"

#include <pthread.h>

#include <memory>
#include <system_error>

namespace base {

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

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Result<void> spawn_named_thread(const std::string& name, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, thread_entry, start.get());
    if (rc != 0) {
        // `start` still owns the body here, so its values are released before we return.
        start.reset();
        return err(os_error_text(rc));
    }
    start.release();  // the thread owns it now
    pthread_detach(thread);
    return {};
}

}  // namespace base
