// Channels: numbering from 0, the end notice after the last message when the last copy
// goes, bounded messages in flight with a waiting sender, failure once the page is gone.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/core/channel.h"

namespace shell::test {
namespace {

using namespace std::chrono_literals;

// Binds a channel with the given id to the top document of the main webview.
Channel open_channel(MockShell& shell, std::uint32_t id) {
    const Webview webview = *shell.handle().find_webview_by_label("main");
    return Channel(webview, shell.rt->top_document(webview.id()), id);
}

// (index, body text) of the channel's messages, then the end count if it came.
struct Stream {
    std::vector<std::pair<std::uint64_t, std::string>> messages;
    std::optional<std::uint64_t> end;
    // Stays true unless a message for the channel is found after its end notice.
    bool end_after_messages = true;
};

// Scans deliveries in order and keeps only those for this channel id.
Stream stream_of(const mock::MockRuntime& rt, std::uint32_t id) {
    Stream s;
    for (const auto& d : rt.deliveries()) {
        if (const auto* m = std::get_if<ChannelMessage>(&d.message); m && m->channel == id) {
            if (s.end) s.end_after_messages = false;
            s.messages.emplace_back(m->index, response_body_text(m->body));
        }
        if (const auto* e = std::get_if<ChannelEnd>(&d.message); e && e->channel == id) s.end = e->count;
    }
    return s;
}

TEST(Channel, MessagesAreNumberedAndEndedWhenTheLastCopyGoes) {
    MockShell shell;
    shell.start();
    {
        Channel channel = open_channel(shell, 5);
        // The copy is captured by value into the worker lambda, and the end notice must wait until
        // every copy is gone.
        Channel copy = channel;
        std::thread worker([copy] {
            ASSERT_TRUE(copy.send_json({{"n", 0}}));
            ASSERT_TRUE(copy.send_text(R"({"n":1})"));
        });
        worker.join();
        // The worker has been joined, so its messages get indices 0 and 1 and this send gets 2.
        ASSERT_TRUE(channel.send_json({{"n", 2}}));  // from the loop thread
        shell.rt->pump();
        EXPECT_FALSE(stream_of(*shell.rt, 5).end);  // one copy still held
    }
    shell.rt->pump();
    const Stream s = stream_of(*shell.rt, 5);
    ASSERT_EQ(s.messages.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.messages[i].first, i);
        EXPECT_EQ(s.messages[i].second, "{\"n\":" + std::to_string(i) + "}");
    }
    // The end notice carries the number of messages sent, 3.
    EXPECT_EQ(s.end, 3u);
    EXPECT_TRUE(s.end_after_messages);
}

TEST(Channel, ASlowPageMakesTheSenderWaitAndNothingIsDropped) {
    MockShell shell;
    shell.start();
    // Held deliveries stay in flight until complete_held, so they count against the sender's cap.
    shell.rt->hold_deliveries(true);
    constexpr int kMessages = 40;
    std::atomic<int> sent{0};
    std::thread sender([&, channel = open_channel(shell, 1)] {
        for (int i = 0; i < kMessages; ++i) {
            ASSERT_TRUE(channel.send_json(i));
            ++sent;
        }
    });
    std::size_t most_waiting = 0;
    std::size_t taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (taken < kMessages && std::chrono::steady_clock::now() < deadline) {
        // The page takes nothing for a while: the sender must stop at the cap.
        std::this_thread::sleep_for(2ms);
        shell.rt->pump();
        most_waiting = std::max(most_waiting, shell.rt->held_count());
        // The sender must stop once kChannelMaxInFlight messages are untaken. sent is never below
        // taken, so the unsigned difference cannot wrap.
        EXPECT_LE(static_cast<std::size_t>(sent.load()) - taken, kChannelMaxInFlight);
        // complete_held returns how many deliveries it completed, freeing room for the sender.
        taken += shell.rt->complete_held();
    }
    sender.join();
    shell.rt->pump();
    EXPECT_LE(most_waiting, kChannelMaxInFlight);
    const Stream s = stream_of(*shell.rt, 1);
    ASSERT_EQ(s.messages.size(), static_cast<std::size_t>(kMessages));
    // Every message arrives, in order.
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(s.messages[i].second, std::to_string(i));
    EXPECT_EQ(s.end, static_cast<std::uint64_t>(kMessages));
}

TEST(Channel, SendingFailsOnceThePageIsGone) {
    MockShell shell;
    shell.start();
    Channel channel = open_channel(shell, 2);
    ASSERT_TRUE(channel.send_json(1));
    shell.rt->request_close(shell.window());  // no hook keeps it: destroyed
    shell.rt->pump();
    auto sent = channel.send_json(2);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "the page can no longer be reached");
}

TEST(Channel, AWaitingSenderIsReleasedWhenTheLoopEnds) {
    MockShell shell;
    int code = -1;
    std::thread loop;
    shell.rt->hold_deliveries(true);
    // run drives the loop on its own thread and creates the windows, so the test spins until main
    // exists.
    loop = std::thread([&] { code = shell.app->run(); });
    while (!shell.handle().find_webview_by_label("main")) std::this_thread::yield();
    Channel channel = open_channel(shell, 3);
    std::atomic<bool> failed{false};
    std::thread sender([&] {
        // With deliveries held, this loop blocks at the cap until a send fails.
        for (;;) {
            if (!channel.send_json(0)) {
                failed = true;
                return;
            }
        }
    });
    std::this_thread::sleep_for(50ms);  // the sender is now waiting at the cap
    EXPECT_FALSE(failed.load());
    // Ending the loop must release the waiting sender with a failure, and run must return the
    // given code 0.
    shell.handle().exit(0);
    loop.join();
    sender.join();
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(code, 0);
}

TEST(Channel, APageThatDidNotTakeAMessageEndsTheChannel) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);
    Channel channel = open_channel(shell, 4);
    ASSERT_TRUE(channel.send_json(1));
    shell.rt->pump();
    // Completing with false marks the message as not taken, which ends the channel, so the next
    // send fails.
    shell.rt->complete_held(false);
    EXPECT_FALSE(channel.send_json(2));
}

}  // namespace
}  // namespace shell::test
