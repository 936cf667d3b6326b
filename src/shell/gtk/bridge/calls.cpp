/*
 * Puts page requests that name a call through the call book, so that a document's call id runs its
 * command once and whichever request holds the call gets the answer. take() reads the id and
 * settled headers, tells the book what the page has settled, and wraps the responder in a waiter;
 * only when begin() returns Run does it hand `run` a completion. That completion posts itself to
 * the main thread before it calls finish(). self_ is a shared pointer to this object that the
 * destructor nulls, so late completions and the expiry timer find nothing and stop. watch_expiry
 * keeps one low-priority five-second timer while the book keeps answers.
 */
#include "shell/gtk/bridge/calls.h"

#include <glib.h>

#include <utility>

#include "shell/gtk/bridge/mailbox.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {

namespace {

// Monotonic microseconds to milliseconds, so that the ages of kept answers do not jump when the
// wall clock is set.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

const std::string* header(const std::map<std::string, std::string>& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

CallAnswer answer_of(const InvokeResult& result) {
    if (result.ok()) return CallAnswer{true, share_text(response_body_text(result.value()))};
    // Compact dump; invalid UTF-8 in the error is replaced rather than thrown on.
    return CallAnswer{false,
                      share_text(result.error().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))};
}

}  // namespace

PageCalls::PageCalls() = default;

PageCalls::~PageCalls() { *self_ = nullptr; }

bool PageCalls::take(WebviewId webview, const std::string& origin, const std::string& secret,
                     const std::map<std::string, std::string>& headers, std::shared_ptr<InvokeResponder> responder,
                     const std::function<void(Respond)>& run) {
    const std::string* id_text = header(headers, kCallHeader);
    const auto id = id_text ? parse_call_id(*id_text) : std::nullopt;
    // False leaves the request to the caller, to run outside the book.
    if (!id || !plausible_secret(secret)) return false;
    Caller caller{webview, origin, secret};
    // Applied before begin(), so a request that both settles and repeats an id finds it settled.
    if (const std::string* settled_text = header(headers, kSettledHeader))
        if (auto settled = parse_settled(*settled_text)) book_.settled(caller, *settled);

    auto waiter = [responder = std::move(responder)](const CallAnswer* answer) {
        // A null answer means another request holds the call or the page settled it: the status
        // says so, with the JSON body null.
        if (!answer) responder->answer(kAnsweredElsewhere, share_text("null"));
        else responder->answer(answer->ok ? 200 : 400, answer->json);
    };
    // Any outcome but Run has answered the waiter already, or leaves it to the earlier request's
    // finish().
    if (book_.begin(caller, *id, std::move(waiter), now_ms()) != CallBook::Begun::Run) return true;
    run([self = self_, caller = std::move(caller), id = *id](InvokeResult result) mutable {
        auto finish = [self, caller = std::move(caller), id, answer = answer_of(result)]() mutable {
            // Null once the PageCalls is destroyed: the answer is dropped, and the book is not
            // touched.
            if (!*self) return;
            (*self)->book_.finish(caller, id, std::move(answer), now_ms());
            (*self)->watch_expiry();
        };
        // The book is only touched on the main thread.
        if (on_main_thread()) finish();
        else post_to_main(std::move(finish));
    });
    return true;
}

void PageCalls::watch_expiry() {
    // At most one timer, and none while nothing is kept.
    if (expiry_ || !book_.holds_answers()) return;
    expiry_ = base::SourceId(g_timeout_add_seconds_full(
        G_PRIORITY_LOW, 5,
        [](gpointer data) -> gboolean {
            // The data is a heap copy of self_, deleted by the destroy notify; it is null here
            // after the destructor.
            PageCalls* calls = *static_cast<std::shared_ptr<PageCalls*>*>(data)->get();
            if (!calls) return G_SOURCE_REMOVE;
            calls->book_.expire(now_ms());
            if (calls->book_.holds_answers()) return G_SOURCE_CONTINUE;
            // Returning G_SOURCE_REMOVE ends the source, so expiry_ only lets go of its id,
            // leaving the next kept answer to start a timer.
            calls->expiry_.release();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<PageCalls*>(self_),
        [](gpointer data) { delete static_cast<std::shared_ptr<PageCalls*>*>(data); }));
}

void PageCalls::webview_gone(WebviewId webview) { book_.webview_gone(webview); }

}  // namespace shell::gtk
