#pragma once
// A channel from native code to a page callback, named in page arguments by
// "__CHANNEL__:" followed by the callback's decimal id. It belongs to the document whose
// call made it: messages reach that document only, numbered from 0 in the order sent; once
// the document is gone, sends fail. Copies share one channel; when the last copy goes, the page gets the end
// notice (with the number of messages sent), after every message.
//
// Memory stays bounded: at most kChannelMaxInFlight messages of a channel wait for the
// page at any time. A sender on another thread waits until the page has taken one; on the
// loop thread it never waits (it would wait for itself).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/core/handles.h"
#include "shell/core/runtime.h"

namespace shell {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
inline constexpr std::size_t kChannelMaxInFlight = 4;

// The id in "__CHANNEL__:" + decimal digits (at most one leading '+'), fitting 32 bits.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

// The refusal of a call that asks for messages from a document that cannot take any.
inline constexpr std::string_view kNoMailboxError =
    "the calling document cannot receive messages: its page API has no mailbox open";

class ChannelState;  // channel.cpp

class Channel {
public:
    // The channel to callback `id` of one document of the page in `webview`.
    Channel(Webview webview, DocumentId document, std::uint32_t id);

    std::uint32_t id() const;
    const Webview& webview() const;
    PageTarget target() const;

    // Sends one message. Off the loop thread it waits while too many messages are in
    // flight. Error when the page can no longer be reached: its document or web view is
    // gone, or the loop has ended.
    base::Result<void> send(ResponseBody body) const;
    base::Result<void> send_json(nlohmann::json value) const { return send(ResponseBody(std::move(value))); }
    base::Result<void> send_text(std::string json_text) const {
        return send(ResponseBody(JsonText{std::move(json_text)}));
    }

    // Messages sent so far.
    std::uint64_t sent() const;

private:
    std::shared_ptr<ChannelState> state_;
};

}  // namespace shell
