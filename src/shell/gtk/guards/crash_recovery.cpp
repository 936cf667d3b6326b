/*
 * Picks each web-process death's response from the recent deaths CrashRecovery keeps.
 */
#include "shell/gtk/guards/crash_recovery.h"

#include <algorithm>

namespace shell::gtk {

CrashRecovery::Step CrashRecovery::on_crash(Clock::time_point now, bool error_page_died) {
    while (!crashes_.empty() && now - crashes_.front() >= kWindow) crashes_.pop_front();
    crashes_.push_back(now);
    if (error_page_died) {
        if (!last_error_page_death_ || now - *last_error_page_death_ >= kWindow) error_page_deaths_ = 0;
        last_error_page_death_ = now;
        ++error_page_deaths_;
        if (error_page_deaths_ == 1) return {Action::ShowErrorPage};
        Clock::duration pause = kFirstPause;
        // The second error-page death waits 1s, the third 2s, the fourth 4s, up to 30s.
        for (int i = 2; i < error_page_deaths_ && pause < kLongestPause; ++i) pause *= 2;
        return {Action::ShowErrorPage, std::min(pause, kLongestPause)};
    }
    // Counts this death too: three in a minute reload, the fourth shows the error page.
    return {crashes_.size() <= static_cast<std::size_t>(kReloads) ? Action::Reload : Action::ShowErrorPage};
}

}  // namespace shell::gtk
