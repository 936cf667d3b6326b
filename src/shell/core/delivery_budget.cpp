// Byte budgets of the messages that wait for their documents.

#include "shell/core/delivery_budget.h"

#include <variant>

namespace shell {

namespace {

// What a message costs besides its texts: its records here and in the runtime's queue.
constexpr std::size_t kMessageOverhead = 256;

// The message's own bytes, and the text it shares with others (null when none).
struct Cost {
    std::size_t own = kMessageOverhead;
    SharedText shared;
};

// Adds the body's length to the fixed overhead. JSON text is counted as it stands, and any other
// channel body is counted by its serialized length. An event counts its name and hands its payload
// on as the shared text. For example, a channel message holding 1000 bytes of JSON text costs 1256
// bytes. A message of any other kind costs only the overhead.
Cost cost_of(const PageMessage& message) {
    Cost cost;
    if (const auto* m = std::get_if<ChannelMessage>(&message)) {
        if (const auto* text = std::get_if<JsonText>(&m->body))
            cost.own += text->text.size();
        else
            cost.own += response_body_text(m->body).size();
    } else if (const auto* e = std::get_if<EventMessage>(&message)) {
        cost.own += e->event.size();
        cost.shared = e->payload;
    }
    return cost;
}

}  // namespace

struct DeliveryBudget::State {
    struct Document {
        std::size_t bytes = 0;
        // Keys are text addresses. Each Charge holds its SharedText, so an address cannot be
        // reused while its count is above zero.
        std::map<const std::string*, std::size_t> shared;  // texts held, with their message counts
    };
    mutable std::mutex mutex;
    std::map<DocumentId, Document> documents;
    std::map<WebviewId, std::size_t> webviews;

    // The bytes the message adds to what the document holds.
    std::size_t added(PageTarget page, const Cost& cost) const {
        // A shared text is added only when this document does not yet hold that address. When one
        // emit reaches three listeners in one document, the first message adds the payload size
        // plus 256 plus the name length, and the other two add only 256 plus the name length.
        std::size_t bytes = cost.own;
        if (cost.shared) {
            auto it = documents.find(page.document);
            if (it == documents.end() || !it->second.shared.contains(cost.shared.get()))
                bytes += cost.shared->size();
        }
        return bytes;
    }
    std::size_t document_bytes(DocumentId id) const {
        auto it = documents.find(id);
        return it == documents.end() ? 0 : it->second.bytes;
    }
    std::size_t webview_bytes(WebviewId id) const {
        auto it = webviews.find(id);
        return it == webviews.end() ? 0 : it->second;
    }
};

class DeliveryBudget::Charge {
public:
    Charge(std::weak_ptr<State> state, PageTarget page, std::size_t own, SharedText shared)
        : state_(std::move(state)), page_(page), own_(own), shared_(std::move(shared)) {}
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    // Mirrors charge(). The shared text's size comes off only when the last message of this
    // document holding it is released. If the budget is already gone, the weak pointer fails and
    // nothing is done.
    ~Charge() {
        auto state = state_.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        auto& document = state->documents[page_.document];
        std::size_t bytes = own_;
        if (shared_) {
            auto it = document.shared.find(shared_.get());
            if (it != document.shared.end() && --it->second == 0) {
                document.shared.erase(it);
                bytes += shared_->size();
            }
        }
        document.bytes -= bytes;
        // Entries that reach zero are erased, so the maps only hold documents and web views that
        // still have messages waiting.
        if (document.bytes == 0) state->documents.erase(page_.document);
        // The web view total received the same byte count at charge time, so one shared payload
        // held by two documents of a web view is counted there twice.
        auto& webview = state->webviews[page_.webview];
        webview -= bytes;
        if (webview == 0) state->webviews.erase(page_.webview);
    }

private:
    std::weak_ptr<State> state_;
    PageTarget page_;
    std::size_t own_;
    SharedText shared_;  // keeps the text, and so its address, alive while counted
};

DeliveryBudget::DeliveryBudget() : state_(std::make_shared<State>()) {}

// Only checks, against both limits, what the message would add; nothing is recorded until charge()
// is called.
bool DeliveryBudget::fits(PageTarget page, const PageMessage& message) const {
    const Cost cost = cost_of(message);
    std::lock_guard lock(state_->mutex);
    const std::size_t bytes = state_->added(page, cost);
    return state_->document_bytes(page.document) + bytes <= kMaxHeldBytesPerDocument &&
           state_->webview_bytes(page.webview) + bytes <= kMaxHeldBytesPerWebview;
}

// Records the message whether or not it fits. The Charge keeps the own bytes and the shared text,
// so its destructor takes off exactly what the shared count says was added.
std::shared_ptr<DeliveryBudget::Charge> DeliveryBudget::charge(PageTarget page, const PageMessage& message) {
    Cost cost = cost_of(message);
    std::lock_guard lock(state_->mutex);
    const std::size_t bytes = state_->added(page, cost);
    auto& document = state_->documents[page.document];
    document.bytes += bytes;
    // Each message holding the text raises its count by one; the destructor lowers it by one.
    if (cost.shared) ++document.shared[cost.shared.get()];
    state_->webviews[page.webview] += bytes;
    return std::make_shared<Charge>(state_, page, cost.own, std::move(cost.shared));
}

}  // namespace shell
