// The reply path, payload reading and the argument readers with their exact texts.

#include "shell/core/invoke.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <utility>

#include "base/json_nesting.h"
#include "shell/core/app_core.h"
#include "shell/core/payload.h"

namespace shell {

// ---- responder ----

class Responder {
public:
    Responder(std::shared_ptr<AppCore> core, std::string command,
              std::function<void(InvokeResult)> respond)
        : core_(std::move(core)), command_(std::move(command)), respond_(std::move(respond)) {}

    // Makes sure the page always gets a reply: a responder dropped unanswered sends an error
    // naming the command.
    ~Responder() {
        if (!answered_.load())
            answer(base::err(nlohmann::json("Command " + command_ + " ended without a reply")));
    }

    // The atomic exchange lets only the first answer through; later calls return false. The
    // callback is moved out, so it runs at most once. With no callback, the answer is still marked
    // as given. With no core, or on the loop thread, it runs at once; otherwise it is posted, and
    // the result of post is ignored.
    bool answer(InvokeResult result) {
        if (answered_.exchange(true)) return false;
        auto respond = std::move(respond_);
        if (!respond) return true;
        if (!core_ || core_->is_loop_thread()) {
            respond(std::move(result));
            return true;
        }
        // The engine's reply objects belong to the loop thread.
        auto shared = std::make_shared<std::pair<std::function<void(InvokeResult)>, InvokeResult>>(
            std::move(respond), std::move(result));
        (void)core_->post([shared] { shared->first(std::move(shared->second)); });
        return true;
    }

    bool answered() const { return answered_.load(); }

private:
    std::shared_ptr<AppCore> core_;
    std::string command_;
    std::function<void(InvokeResult)> respond_;
    std::atomic<bool> answered_{false};
};

std::shared_ptr<Responder> make_responder(std::shared_ptr<AppCore> core, std::string command,
                                          std::function<void(InvokeResult)> respond) {
    return std::make_shared<Responder>(std::move(core), std::move(command), std::move(respond));
}

InvokeResolver::InvokeResolver(Webview webview, std::shared_ptr<Responder> responder,
                               std::string command, std::uint32_t callback, std::uint32_t error)
    : webview_(std::move(webview)),
      responder_(std::move(responder)),
      command_(std::move(command)),
      callback_(callback),
      error_(error) {}

// Without a responder the result is dropped.
void InvokeResolver::respond(InvokeResult result) const {
    if (responder_) responder_->answer(std::move(result));
}

bool InvokeResolver::answered() const { return responder_ && responder_->answered(); }

std::string command_not_found_message(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

// The text points the caller to `.manage()`, naming both the field and the command.
InvokeError state_not_managed_error(std::string_view key, std::string_view command) {
    return nlohmann::json("state not managed for field `" + std::string(key) + "` on command `" +
                          std::string(command) +
                          "`. You must call `.manage()` before using this command");
}

// ---- payload ----

base::Result<InvokePayload> parse_invoke_payload(std::string_view content_type, std::string_view body) {
    // Any content type starting with octet-stream gives the raw bytes with no JSON reading. An
    // empty body becomes JSON null. Nesting depth is checked before parsing, so an over-deep body
    // is refused without being parsed. Parse exceptions become error results.
    if (content_type.starts_with("application/octet-stream"))
        return InvokePayload(Bytes(body.begin(), body.end()));
    if (body.empty()) return InvokePayload(nlohmann::json(nullptr));
    if (base::json_nests_deeper_than(body, kMaxPayloadDepth))
        return base::err("the invocation body nests deeper than " + std::to_string(kMaxPayloadDepth) + " levels");
    try {
        return InvokePayload(nlohmann::json::parse(body));
    } catch (const nlohmann::json::exception& e) {
        return base::err(std::string("the invocation body is not valid JSON: ") + e.what());
    }
}

// ---- argument readers ----

namespace {

std::string prefix(const CommandArg& arg) {
    return "invalid args `" + std::string(arg.key) + "` for command `" + std::string(arg.command) +
           "`: ";
}

InvokeError missing_key(const CommandArg& arg) {
    return nlohmann::json(prefix(arg) + "command " + std::string(arg.command) +
                          " missing required key " + std::string(arg.key));
}

InvokeError bytes_payload(const CommandArg& arg) {
    return nlohmann::json(prefix(arg) + "command " + std::string(arg.command) +
                          " expected a value for key " + std::string(arg.key) +
                          " but the IPC call used a bytes payload");
}

// Writes fixed notation and falls back to the default form if that fails. When the text has only a
// sign and digits, ".0" is appended: 3.0 prints "3.0" and -2.0 prints "-2.0", while 2.5 stays
// "2.5".
std::string format_float(double value) {
    char buffer[512];
    auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (res.ec != std::errc()) res = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, res.ptr);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

// What the JSON reader says of a value it did not want ({what} of the texts).
std::string describe(const nlohmann::json& value) {
    // A string is shown JSON-quoted, with invalid UTF-8 replaced, so the value `a"b` appears as
    // "a\"b".
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + format_float(value.get<double>()) + "`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::string:
            return "string " + nlohmann::json(value.get_ref<const std::string&>())
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        case nlohmann::json::value_t::discarded: break;
    }
    // Reached only for discarded values.
    return "unit value";
}

InvokeError invalid_type(const CommandArg& arg, const nlohmann::json& value,
                         std::string_view expected) {
    return nlohmann::json(prefix(arg) + "invalid type: " + describe(value) + ", expected " +
                          std::string(expected));
}

InvokeError invalid_value(const CommandArg& arg, const nlohmann::json& value,
                          std::string_view expected) {
    return nlohmann::json(prefix(arg) + "invalid value: " + describe(value) + ", expected " +
                          std::string(expected));
}

// The value under the key: the value, absent (nullptr), or the bytes-payload error.
base::Result<const nlohmann::json*, InvokeError> lookup(const CommandArg& arg) {
    // A bytes payload is an error for every key. A JSON payload that is not an object is treated
    // as missing every key, so the callers report a missing key instead of a wrong type.
    const auto* json = std::get_if<nlohmann::json>(&arg.message.payload);
    if (!json) return base::err(bytes_payload(arg));
    if (!json->is_object()) return static_cast<const nlohmann::json*>(nullptr);
    auto it = json->find(std::string(arg.key));
    if (it == json->end()) return static_cast<const nlohmann::json*>(nullptr);
    return &*it;
}

constexpr std::string_view kU32 = "u32";
constexpr std::string_view kString = "a string";

// Both unsigned and signed JSON integers are range-checked. -1 and 4294967296 give "invalid value"
// with "expected u32". A float such as 3.0, or a string, gives "invalid type".
base::Result<std::uint32_t, InvokeError> u32_from(const CommandArg& arg, const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return base::err(invalid_value(arg, value, kU32));
        return static_cast<std::uint32_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
            return base::err(invalid_value(arg, value, kU32));
        return static_cast<std::uint32_t>(n);
    }
    return base::err(invalid_type(arg, value, kU32));
}

}  // namespace

// A required key: absent is a missing-key error, and null fails as a wrong type.
base::Result<std::uint32_t, InvokeError> read_u32_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return base::err(missing_key(arg));
    return u32_from(arg, **found);
}

// Absent or null gives an empty optional; any other non-u32 value is still an error.
base::Result<std::optional<std::uint32_t>, InvokeError> read_optional_u32_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found || (*found)->is_null()) return std::optional<std::uint32_t>();
    auto value = u32_from(arg, **found);
    if (!value) return base::err(std::move(value).error());
    return std::optional<std::uint32_t>(*value);
}

// After the prefix, one optional '+' and then only ASCII digits are accepted; leading zeros are
// allowed. The value is checked after each digit, so the largest accepted is 4294967295, and one
// more digit is refused before the 64-bit value can overflow. The prefix alone, or "+" alone,
// gives nullopt.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
    if (!text.starts_with(kChannelPrefix)) return std::nullopt;
    std::string_view digits = text.substr(kChannelPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

base::Result<Channel, InvokeError> read_channel_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return base::err(missing_key(arg));
    const nlohmann::json& value = **found;
    if (!value.is_string()) return base::err(invalid_type(arg, value, kString));
    const auto& text = value.get_ref<const std::string&>();
    auto id = parse_channel_reference(text);
    if (!id)
        return base::err(
            nlohmann::json("invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format"));
    // Document 0 is checked only after the reference has parsed, so a malformed reference reports
    // its format error first.
    if (arg.message.document == 0) return base::err(nlohmann::json(kNoMailboxError));
    // The channel is bound to the web view and document that sent the invocation.
    return Channel(arg.message.webview, arg.message.document, *id);
}

base::Result<std::string, InvokeError> read_string_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return base::err(missing_key(arg));
    if (!(*found)->is_string()) return base::err(invalid_type(arg, **found, kString));
    return (*found)->get<std::string>();
}

base::Result<std::optional<std::string>, InvokeError> read_optional_string_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found || (*found)->is_null()) return std::optional<std::string>();
    if (!(*found)->is_string()) return base::err(invalid_type(arg, **found, kString));
    return std::optional<std::string>((*found)->get<std::string>());
}

base::Result<bool, InvokeError> read_bool_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return base::err(missing_key(arg));
    if (!(*found)->is_boolean()) return base::err(invalid_type(arg, **found, "a boolean"));
    return (*found)->get<bool>();
}

// Unlike the other required readers, an absent key, or a non-object payload, gives JSON null
// instead of an error. The value is returned as a copy.
base::Result<nlohmann::json, InvokeError> read_json_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return nlohmann::json(nullptr);
    return nlohmann::json(**found);
}

base::Result<std::optional<bool>, InvokeError> read_optional_bool_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found || (*found)->is_null()) return std::optional<bool>();
    if (!(*found)->is_boolean()) return base::err(invalid_type(arg, **found, "a boolean"));
    return std::optional<bool>((*found)->get<bool>());
}

// Any JSON number is accepted, integers included, and converted to double; integers above 2^53 may
// lose precision.
base::Result<double, InvokeError> read_f64_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return base::err(missing_key(arg));
    if (!(*found)->is_number()) return base::err(invalid_type(arg, **found, "f64"));
    return (*found)->get<double>();
}

// The first item that is not a string fails the whole list, and the error describes that item
// rather than the array.
base::Result<std::vector<std::string>, InvokeError> read_string_list_arg(const CommandArg& arg) {
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return base::err(missing_key(arg));
    const nlohmann::json& value = **found;
    if (!value.is_array()) return base::err(invalid_type(arg, value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) return base::err(invalid_type(arg, item, kString));
        out.push_back(item.get<std::string>());
    }
    return out;
}

base::Result<Bytes, InvokeError> read_bytes_arg(const CommandArg& arg) {
    // A bytes payload is returned whole, whatever the key. This is the only reader that accepts
    // it.
    if (const auto* raw = std::get_if<Bytes>(&arg.message.payload)) return *raw;
    auto found = lookup(arg);
    if (!found) return base::err(std::move(found).error());
    if (!*found) return base::err(missing_key(arg));
    const nlohmann::json& value = **found;
    if (!value.is_array()) return base::err(invalid_type(arg, value, "a sequence"));
    Bytes out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // Floats such as 1.0 count as the wrong type. Unsigned values above the signed range turn
        // negative when read as int64 and are then refused by the range check.
        if (!item.is_number_integer()) return base::err(invalid_type(arg, item, "u8"));
        const auto n = item.get<std::int64_t>();
        if (n < 0 || n > 255) return base::err(invalid_value(arg, item, "u8"));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

// Expose the argument error texts, with their prefix, to readers defined outside this file.
InvokeError invalid_arg_type(const CommandArg& arg, const nlohmann::json& value, std::string_view expected) {
    return invalid_type(arg, value, expected);
}
InvokeError invalid_arg_value(const CommandArg& arg, const nlohmann::json& value, std::string_view expected) {
    return invalid_value(arg, value, expected);
}

}  // namespace shell
