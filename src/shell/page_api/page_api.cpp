/*
 * Exposes the embedded page scripts as string views, one getter for each script. Each view spans a
 * byte array and the size constant paired with it, so no terminating zero is needed, and the view
 * stays valid for the whole program.
 */
#include "shell/page_api/page_api.h"

#include <cstddef>

extern const unsigned char shell_core_api_js[];
extern const std::size_t shell_core_api_js_size;
extern const unsigned char shell_log_api_js[];
extern const std::size_t shell_log_api_js_size;
extern const unsigned char shell_notification_api_js[];
extern const std::size_t shell_notification_api_js_size;
extern const unsigned char shell_updater_api_js[];
extern const std::size_t shell_updater_api_js_size;

namespace shell {

namespace {
// Reinterprets the bytes as chars without copying. The length is the paired size constant, not a
// search for a zero byte.
std::string_view text(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}
}  // namespace

std::string_view core_api_script() { return text(shell_core_api_js, shell_core_api_js_size); }
std::string_view log_api_script() { return text(shell_log_api_js, shell_log_api_js_size); }
std::string_view notification_api_script() {
    return text(shell_notification_api_js, shell_notification_api_js_size);
}
std::string_view updater_api_script() { return text(shell_updater_api_js, shell_updater_api_js_size); }

}  // namespace shell
