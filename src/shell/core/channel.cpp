// Channels to page callbacks, with a bounded number of messages in flight.

#include "shell/core/channel.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/core/app_core.h"

namespace shell {

namespace {

// Messages of one channel handed to the loop but not yet taken by the page. Shared with
// the delivery callbacks, which may outlive the channel.
struct Flight {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t in_flight = 0;
    bool broken = false;  // the page did not take a message: it can no longer be reached

    void landed(bool delivered) {
        {
            std::lock_guard lock(mutex);
            if (in_flight > 0) --in_flight;
            if (!delivered) broken = true;
        }
        changed.notify_all();
    }
};

}  // namespace

class ChannelState {
public:
    ChannelState(Webview webview, DocumentId document, std::uint32_t id)
        : webview_(std::move(webview)), document_(document), id_(id), flight_(std::make_shared<Flight>()) {
        if (document_ != 0) webview_.app().core()->document_has_channel(document_);
    }

    // The last reference: the end notice, after every message already handed to the loop.
    // It goes to the channel's document only; when that is gone, nowhere.
    ~ChannelState() {
        const auto& core = webview_.app().core();
        const PageTarget page = target();
        const ChannelEnd end{id_, next_index_};
        (void)core->post([core, page, end] { core->deliver(page, end, nullptr); });
    }

    base::Result<void> send(ResponseBody body) {
        const auto& core = webview_.app().core();
        Flight& flight = *flight_;
        std::unique_lock lock(flight.mutex);
        if (!core->is_loop_thread()) {
            // The loop cannot end a wait it never hears of, so look again now and then.
            while (flight.in_flight >= kChannelMaxInFlight && !flight.broken && !core->loop_ended())
                flight.changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (flight.broken || core->loop_ended() || !core->document_alive(document_) ||
            !core->webview_entry(webview_.id()))
            return base::err("the page can no longer be reached");
        const std::uint64_t index = next_index_;
        ++flight.in_flight;
        // Posted under the lock so that the loop sees the messages in index order.
        const PageTarget page = target();
        auto shared_body = std::make_shared<ResponseBody>(std::move(body));
        auto flight_ref = flight_;
        const std::uint32_t id = id_;
        const bool posted = core->post([core, page, id, index, shared_body, flight_ref] {
            core->deliver(page, ChannelMessage{id, index, std::move(*shared_body)},
                          [flight_ref](bool delivered) { flight_ref->landed(delivered); });
        });
        if (!posted) {
            --flight.in_flight;
            return base::err("the page can no longer be reached");
        }
        ++next_index_;
        return {};
    }

    std::uint32_t id() const { return id_; }
    const Webview& webview() const { return webview_; }
    PageTarget target() const { return PageTarget{webview_.id(), document_}; }
    std::uint64_t sent() {
        std::lock_guard lock(flight_->mutex);
        return next_index_;
    }

private:
    Webview webview_;
    DocumentId document_;
    std::uint32_t id_;
    std::shared_ptr<Flight> flight_;
    std::uint64_t next_index_ = 0;  // guarded by flight_->mutex
};

Channel::Channel(Webview webview, DocumentId document, std::uint32_t id)
    : state_(std::make_shared<ChannelState>(std::move(webview), document, id)) {}

std::uint32_t Channel::id() const { return state_->id(); }
const Webview& Channel::webview() const { return state_->webview(); }
PageTarget Channel::target() const { return state_->target(); }
base::Result<void> Channel::send(ResponseBody body) const { return state_->send(std::move(body)); }
std::uint64_t Channel::sent() const { return state_->sent(); }

}  // namespace shell
