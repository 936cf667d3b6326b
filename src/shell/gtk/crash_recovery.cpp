/*
 * Chooses a window's response to each web-process death from the deaths of the last kWindow, this
 * one included.
 */
#include "shell/gtk/crash_recovery.h"

namespace shell::gtk {

CrashRecovery::Action CrashRecovery::on_crash(Clock::time_point now, bool error_page_died) {
    while (!crashes_.empty() && now - crashes_.front() >= kWindow) crashes_.pop_front();
    crashes_.push_back(now);
    if (error_page_died) return Action::Wait;
    // With kReloads at 3, the first three deaths within 60 seconds reload the page; a fourth shows
    // the error page.
    return crashes_.size() <= static_cast<std::size_t>(kReloads) ? Action::Reload : Action::ShowErrorPage;
}

}  // namespace shell::gtk
