#pragma once
// Invocations: what the shell hands a command handler, the reply path that answers the
// page exactly once, and the argument readers with the shell's exact error texts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/acl/grants.h"
#include "shell/core/channel.h"
#include "shell/core/handles.h"
#include "shell/core/runtime.h"

namespace shell {

using Bytes = std::vector<std::uint8_t>;

// The arguments of a call: a JSON value (normally an object) or raw bytes.
using InvokePayload = std::variant<nlohmann::json, Bytes>;

struct InvokeMessage {
    Webview webview;      // the calling web view
    std::string command;  // the command name, without "plugin:NAME|"
    InvokePayload payload;
    Headers headers;
    DocumentId document = 0;  // the calling document's mailbox, 0 when it has none
};

// The one-shot answer slot of one call, shared by every copy of its reply path. If the
// last reference goes unanswered, the call is rejected with
// "Command {} ended without a reply" so that no page promise waits forever.
class Responder;

// The reply path of one call: the web view, the shared responder, the command name and
// the page's callback ids. Answers from any thread; the first answer wins, later ones are
// dropped.
class InvokeResolver {
public:
    InvokeResolver(Webview webview, std::shared_ptr<Responder> responder, std::string command,
                   std::uint32_t callback, std::uint32_t error);

    const Webview& webview() const { return webview_; }
    const std::string& command() const { return command_; }
    std::uint32_t callback() const { return callback_; }
    std::uint32_t error() const { return error_; }

    // respond_invoke: answers with the result.
    void respond(InvokeResult result) const;
    void resolve(ResponseBody body) const { respond(InvokeResult(std::move(body))); }
    void resolve_null() const { resolve(nlohmann::json(nullptr)); }
    void reject(InvokeError error) const { respond(InvokeResult(base::err(std::move(error)))); }
    void reject_text(std::string text) const { reject(nlohmann::json(std::move(text))); }
    // True once some copy has answered.
    bool answered() const;

    const std::shared_ptr<Responder>& responder() const { return responder_; }

private:
    Webview webview_;
    std::shared_ptr<Responder> responder_;
    std::string command_;
    std::uint32_t callback_;
    std::uint32_t error_;
};

// The grants that admitted the call (absent when it was not checked).
using GrantList = std::optional<std::vector<CommandGrant>>;

// What a command handler receives, by value. The handler answers through the resolver
// exactly once, or hands the resolver to a task that does.
struct Invocation {
    InvokeMessage message;
    InvokeResolver resolver;
    GrantList grants;
};

// string_to_invoke_error: the error value for a text (a JSON string).
inline InvokeError string_to_invoke_error(std::string text) { return nlohmann::json(std::move(text)); }

// The argument reference handed to each reader: the command name as the readers report it
// (without the plugin prefix), the argument key, the message and the grants.
struct CommandArg {
    std::string_view command;
    std::string_view key;
    const InvokeMessage& message;
    const GrantList* grants = nullptr;
};

// Argument readers. The payload must be a JSON object; a key is matched exactly. A
// raw-bytes payload fails every read; any other JSON value counts as an object without
// keys. Errors are JSON strings:
//   "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
//   "invalid args `{key}` for command `{command}`: command {command} expected a value for key
//    {key} but the IPC call used a bytes payload"
//   "invalid args `{key}` for command `{command}`: invalid type: {what}, expected {expected}"
//   "invalid args `{key}` for command `{command}`: invalid value: {what}, expected {expected}"
base::Result<std::uint32_t, InvokeError> read_u32_arg(const CommandArg& arg);
// Absent key or null: not given.
base::Result<std::optional<std::uint32_t>, InvokeError> read_optional_u32_arg(const CommandArg& arg);
// A JSON string "__CHANNEL__:" + id, made into a channel to the calling document. A string
// in another form fails with
//   "invalid channel value `{value}`, expected a string in the `__CHANNEL__:ID` format";
// a caller that cannot receive messages with kNoMailboxError.
base::Result<Channel, InvokeError> read_channel_arg(const CommandArg& arg);
// Other readers for the shell's own commands, with the same texts.
base::Result<std::string, InvokeError> read_string_arg(const CommandArg& arg);
base::Result<std::optional<std::string>, InvokeError> read_optional_string_arg(const CommandArg& arg);
base::Result<bool, InvokeError> read_bool_arg(const CommandArg& arg);
// Any JSON value; absent gives null.
base::Result<nlohmann::json, InvokeError> read_json_arg(const CommandArg& arg);
base::Result<std::optional<bool>, InvokeError> read_optional_bool_arg(const CommandArg& arg);
base::Result<double, InvokeError> read_f64_arg(const CommandArg& arg);
// A JSON array of strings.
base::Result<std::vector<std::string>, InvokeError> read_string_list_arg(const CommandArg& arg);
// Bytes: a JSON array of integers 0 to 255, or a raw-bytes payload as a whole.
base::Result<Bytes, InvokeError> read_bytes_arg(const CommandArg& arg);

// The readers' texts for a value of the wrong type or outside the expected values, for
// commands that read structured arguments themselves.
InvokeError invalid_arg_type(const CommandArg& arg, const nlohmann::json& value, std::string_view expected);
InvokeError invalid_arg_value(const CommandArg& arg, const nlohmann::json& value, std::string_view expected);

// "state not managed for field `{key}` on command `{command}`. You must call `.manage()`
// before using this command"
InvokeError state_not_managed_error(std::string_view key, std::string_view command);

// The managed state of type T of the calling web view's application.
template <typename T>
base::Result<T*, InvokeError> read_state_arg(const CommandArg& arg) {
    if (T* state = arg.message.webview.app().template try_get_state<T>()) return state;
    return base::err(state_not_managed_error(arg.key, arg.command));
}

// "Command {} not found", the command name as received in place of {}.
std::string command_not_found_message(std::string_view command);

}  // namespace shell
