// Page messages belong to documents: a channel or listener reaches the document whose call
// made it and no other, and nothing once that document is gone.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/core/channel.h"
#include "shell/core/invoke.h"

namespace shell::test {
namespace {

using namespace std::chrono_literals;

// The documents that got a message for callback `id`, in order.
std::vector<DocumentId> receivers(const mock::MockRuntime& rt, std::uint32_t id) {
    std::vector<DocumentId> out;
    for (const auto& d : rt.deliveries()) {
        const bool match = std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, EventMessage>) return m.handler == id;
                else return m.channel == id;
            },
            d.message);
        if (match) out.push_back(d.document);
    }
    return out;
}

TEST(Documents, AChannelReachesOnlyItsDocumentAndFailsOnceItIsGone) {
    MockShell shell;
    shell.start();
    const Webview webview = *shell.handle().find_webview_by_label("main");
    const DocumentId frame = shell.rt->open_document(webview.id());
    const DocumentId top = shell.rt->top_document(webview.id());
    {
        Channel channel(webview, frame, 7);
        ASSERT_TRUE(channel.send_json(1));
        shell.rt->pump();
        // The top document goes to another page; the frame's channel is not its business.
        const DocumentId next = shell.rt->navigate(webview.id());
        ASSERT_TRUE(channel.send_json(2));
        shell.rt->pump();
        EXPECT_EQ(receivers(*shell.rt, 7), (std::vector<DocumentId>{frame, frame}));

        shell.rt->close_document(PageTarget{webview.id(), frame});
        shell.rt->pump();
        auto sent = channel.send_json(3);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "the page can no longer be reached");
        EXPECT_NE(next, top);
    }
    shell.rt->pump();
    // Neither the third message nor the end notice went anywhere.
    EXPECT_EQ(receivers(*shell.rt, 7).size(), 2u);
}

TEST(Documents, ASenderWaitingOnAGoneDocumentIsReleased) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);
    const Webview webview = *shell.handle().find_webview_by_label("main");
    const DocumentId top = shell.rt->top_document(webview.id());
    std::atomic<bool> failed{false};
    std::thread sender([&, channel = Channel(webview, top, 3)] {
        while (channel.send_json(0)) {
        }
        failed = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (shell.rt->held_count() < kChannelMaxInFlight && std::chrono::steady_clock::now() < deadline) {
        shell.rt->pump();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(shell.rt->held_count(), kChannelMaxInFlight);
    EXPECT_FALSE(failed.load());
    shell.rt->navigate(webview.id());  // a reload
    sender.join();
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(shell.rt->held_count(), 0u);
}

TEST(Documents, ACallerWithoutAMailboxCanNeitherTakeAChannelNorListen) {
    MockShell shell;
    shell.start();
    const PageTarget nobody{shell.webview(), 0};
    const auto expected = json_string(std::string(kNoMailboxError));
    struct Case {
        const char* key;
        const char* body;
    };
    for (const Case c : {Case{"plugin:event|listen", R"({"event":"ping","handler":1})"},
                         Case{"plugin:tray|new", R"({"options":{},"handler":"__CHANNEL__:4"})"}}) {
        SCOPED_TRACE(c.key);
        auto answer = shell.rt->invoke_from(nobody, c.key, c.body);
        shell.rt->pump();
        ASSERT_TRUE(answer->answered);
        EXPECT_EQ(answer->text(), expected);
    }
}

TEST(Documents, EventsReachLiveListeningDocumentsOnly) {
    MockShell shell;
    shell.start();
    const WebviewId view = shell.webview();
    const DocumentId top = shell.rt->top_document(view);
    const DocumentId frame = shell.rt->open_document(view);
    for (const auto& [document, handler] : {std::pair{top, 1}, std::pair{frame, 2}}) {
        auto answer = shell.rt->invoke_from(PageTarget{view, document}, "plugin:event|listen",
                                            R"({"event":"ping","handler":)" + std::to_string(handler) + "}");
        shell.rt->pump();
        ASSERT_TRUE(answer->ok()) << answer->text();
    }
    // Another document cannot stop the frame's listener (listen answered ids 1 and 2).
    shell.call("plugin:event|unlisten", R"({"event":"ping","eventId":2})");
    ASSERT_TRUE(shell.handle().emit("ping", 1));
    shell.rt->pump();
    EXPECT_EQ(receivers(*shell.rt, 1), std::vector<DocumentId>{top});
    EXPECT_EQ(receivers(*shell.rt, 2), std::vector<DocumentId>{frame});

    shell.rt->close_document(PageTarget{view, frame});
    ASSERT_TRUE(shell.handle().emit("ping", 2));
    shell.rt->pump();
    EXPECT_EQ(receivers(*shell.rt, 1), (std::vector<DocumentId>{top, top}));
    EXPECT_EQ(receivers(*shell.rt, 2), std::vector<DocumentId>{frame});
}

// A document may register a listener again (its page API does, unsure whether the first
// registration reached the shell): the same listener, heard once. Another handler, event or
// target, or the same handler in another document, is a listener of its own.
TEST(Documents, ARepeatedRegistrationIsTheSameListener) {
    MockShell shell;
    shell.start();
    const WebviewId view = shell.webview();
    const DocumentId top = shell.rt->top_document(view);
    const DocumentId frame = shell.rt->open_document(view);
    const auto listen = [&](DocumentId document, const std::string& body) {
        auto answer = shell.rt->invoke_from(PageTarget{view, document}, "plugin:event|listen", body);
        shell.rt->pump();
        EXPECT_TRUE(answer->ok()) << answer->text();
        return answer->text();
    };
    const std::string first = listen(top, R"({"event":"ping","handler":1})");
    EXPECT_EQ(listen(top, R"({"event":"ping","handler":1})"), first);
    for (const auto& [document, body] : {std::pair{top, R"({"event":"ping","handler":2})"},
                                         std::pair{top, R"({"event":"pong","handler":1})"},
                                         std::pair{top, R"({"event":"ping","handler":1,"target":"main"})"},
                                         std::pair{frame, R"({"event":"ping","handler":1})"}}) {
        SCOPED_TRACE(body);
        EXPECT_NE(listen(document, body), first);
    }
    ASSERT_TRUE(shell.handle().emit("ping", 1));
    shell.rt->pump();
    EXPECT_EQ(receivers(*shell.rt, 1), (std::vector<DocumentId>{top, top, frame}));

    // Unlistened, the registration is a listener of its own when made again.
    auto unlistened = shell.rt->invoke_from(PageTarget{view, top}, "plugin:event|unlisten",
                                            R"({"event":"ping","eventId":)" + first + "}");
    shell.rt->pump();
    ASSERT_TRUE(unlistened->ok()) << unlistened->text();
    const std::string again = listen(top, R"({"event":"ping","handler":1})");
    EXPECT_NE(again, first);
    EXPECT_EQ(listen(top, R"({"event":"ping","handler":1})"), again);
    ASSERT_TRUE(shell.handle().emit("ping", 2));
    shell.rt->pump();
    EXPECT_EQ(receivers(*shell.rt, 1), (std::vector<DocumentId>{top, top, frame, top, frame, top}));
}

}  // namespace
}  // namespace shell::test
