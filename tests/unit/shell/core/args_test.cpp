// The argument readers as a page meets them: every text of the failure tables, through the
// bridge, with a plugin that reads its arguments the way the capture plugin does.

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"

namespace shell::test {
namespace {

// This is the state the probe reads through read_state_arg. Its marker of 7 shows up as "state" in
// every successful answer.
struct ProbeState {
    int marker = 7;
};

// Reads windowId, fps, maxWidth, onFrame and state in this order; answers the values read
// or the first failure.
bool probe_handler(Invocation inv) {
    // Any command other than start is declined by returning false. Every other path answers
    // through the resolver and returns true.
    if (inv.message.command != "start") return false;
    // Each reader is given the command name, its key, the whole message and the grants.
    auto arg = [&](std::string_view key) {
        return CommandArg{"start", key, inv.message, &inv.grants};
    };
    auto window_id = read_u32_arg(arg("windowId"));
    // The comma expression first rejects and then yields true, so the first failing read ends the
    // handler and the later reads never run.
    if (!window_id) return inv.resolver.reject(window_id.error()), true;
    auto fps = read_optional_u32_arg(arg("fps"));
    if (!fps) return inv.resolver.reject(fps.error()), true;
    auto max_width = read_optional_u32_arg(arg("maxWidth"));
    if (!max_width) return inv.resolver.reject(max_width.error()), true;
    auto channel = read_channel_arg(arg("onFrame"));
    if (!channel) return inv.resolver.reject(channel.error()), true;
    auto state = read_state_arg<ProbeState>(arg("state"));
    if (!state) return inv.resolver.reject(state.error()), true;
    // The optional readers wrap their value twice. The outer result holds the success, and the
    // inner optional is empty when the key is absent or null, which puts null in the answer.
    nlohmann::json out{{"windowId", *window_id},
                       {"fps", *fps ? nlohmann::json(**fps) : nlohmann::json(nullptr)},
                       {"maxWidth", *max_width ? nlohmann::json(**max_width) : nlohmann::json(nullptr)},
                       {"channel", channel->id()},
                       {"state", (*state)->marker}};
    inv.resolver.resolve(std::move(out));
    return true;
}

// With manage false, ProbeState is never managed, so the state read fails.
Builder probe_builder(bool manage) {
    auto plugin = new_plugin_builder("probe");
    plugin.invoke_handler(probe_handler);
    if (manage)
        plugin.setup([](AppHandle& app, PluginSetupContext) -> base::Result<void> {
            (void)app.manage_state(ProbeState{});
            return {};
        });
    Builder builder;
    builder.add_plugin(try_build_plugin(std::move(plugin)).value());
    return builder;
}

const std::string kWrap = "invalid args `";

// For example, wrapped("fps", "x") gives "invalid args `fps` for command `start`: x".
std::string wrapped(const std::string& key, const std::string& detail) {
    return "invalid args `" + key + "` for command `start`: " + detail;
}

// Each case is one probe call: the body sent, the expected answer text, and whether the call
// should succeed.
struct Case {
    std::string body;
    std::string expected;  // the error text, or the success JSON
    bool ok;
};

TEST(ArgumentReaders, AnswerEveryCaseWithTheExactText) {
    // This fragment is spliced into bodies that need a valid channel, so they get past the onFrame
    // read.
    const std::string ch = R"("onFrame":"__CHANNEL__:3")";
    // The first group shows that bodies which are not objects, and keys with the wrong case, count
    // as a missing key. The later groups cover type and range failures, the order of reads,
    // malformed channel references and successes.
    const Case cases[] = {
        {R"({})", wrapped("windowId", "command start missing required key windowId"), false},
        {R"([1,2])", wrapped("windowId", "command start missing required key windowId"), false},
        {R"("text")", wrapped("windowId", "command start missing required key windowId"), false},
        {R"({"WindowId":1})", wrapped("windowId", "command start missing required key windowId"), false},
        {R"({"windowId":null})", wrapped("windowId", "invalid type: null, expected u32"), false},
        {R"({"windowId":true})", wrapped("windowId", "invalid type: boolean `true`, expected u32"), false},
        {R"({"windowId":false})", wrapped("windowId", "invalid type: boolean `false`, expected u32"), false},
        {R"({"windowId":2.5})", wrapped("windowId", "invalid type: floating point `2.5`, expected u32"), false},
        {R"({"windowId":1e3})", wrapped("windowId", "invalid type: floating point `1000.0`, expected u32"), false},
        {R"({"windowId":-1})", wrapped("windowId", "invalid value: integer `-1`, expected u32"), false},
        {R"({"windowId":4294967296})", wrapped("windowId", "invalid value: integer `4294967296`, expected u32"), false},
        {R"({"windowId":18446744073709551615})", wrapped("windowId", "invalid value: integer `18446744073709551615`, expected u32"), false},
        // Past 64 bits the JSON reader holds a floating-point number.
        {R"({"windowId":100000000000000000000})", wrapped("windowId", "invalid type: floating point `100000000000000000000.0`, expected u32"), false},
        {R"({"windowId":-9223372036854775809})", wrapped("windowId", "invalid type: floating point `-9223372036854775808.0`, expected u32"), false},
        {R"({"windowId":"5"})", wrapped("windowId", "invalid type: string \"5\", expected u32"), false},
        {R"({"windowId":[5]})", wrapped("windowId", "invalid type: sequence, expected u32"), false},
        {R"({"windowId":{"a":5}})", wrapped("windowId", "invalid type: map, expected u32"), false},
        // The first failing read decides.
        {R"({"windowId":-1,"fps":2.5})", wrapped("windowId", "invalid value: integer `-1`, expected u32"), false},
        {R"({"windowId":1,"fps":2.5})", wrapped("fps", "invalid type: floating point `2.5`, expected u32"), false},
        {R"({"windowId":1,"maxWidth":4294967296})", wrapped("maxWidth", "invalid value: integer `4294967296`, expected u32"), false},
        {R"({"windowId":1})", wrapped("onFrame", "command start missing required key onFrame"), false},
        {R"({"windowId":1,"onFrame":null})", wrapped("onFrame", "invalid type: null, expected a string"), false},
        {R"({"windowId":1,"onFrame":5})", wrapped("onFrame", "invalid type: integer `5`, expected a string"), false},
        {R"({"windowId":1,"onFrame":"abc"})", "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format", false},
        {R"({"windowId":1,"onFrame":"__CHANNEL__:"})", "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format", false},
        {R"({"windowId":1,"onFrame":"__CHANNEL__:-7"})", "invalid channel value `__CHANNEL__:-7`, expected a string in the `__CHANNEL__:ID` format", false},
        {R"({"windowId":1,"onFrame":"__CHANNEL__:7x"})", "invalid channel value `__CHANNEL__:7x`, expected a string in the `__CHANNEL__:ID` format", false},
        {R"({"windowId":1,"onFrame":"__CHANNEL__:4294967296"})", "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format", false},
        {R"({"windowId":1,"onFrame":"__CHANNEL__:++7"})", "invalid channel value `__CHANNEL__:++7`, expected a string in the `__CHANNEL__:ID` format", false},
        // Successes: absent and null optional values are not given; 0 passes.
        {R"({"windowId":4294967295,)" + ch + "}",
         R"({"channel":3,"fps":null,"maxWidth":null,"state":7,"windowId":4294967295})", true},
        {R"({"windowId":0,"fps":null,"maxWidth":0,)" + ch + "}",
         R"({"channel":3,"fps":null,"maxWidth":0,"state":7,"windowId":0})", true},
        {R"({"windowId":-0,"onFrame":"__CHANNEL__:+7"})",
         R"({"channel":7,"fps":null,"maxWidth":null,"state":7,"windowId":0})", true},
        {R"({"windowId":1,"onFrame":"__CHANNEL__:4294967295","fps":30})",
         R"({"channel":4294967295,"fps":30,"maxWidth":null,"state":7,"windowId":1})", true},
    };
    MockShell shell(probe_builder(true));
    shell.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A failure comes back as a JSON-encoded string, so its expected text goes through
        // json_string. A success comes back as object text with its keys in sorted order, as the
        // expected strings show.
        auto answer = shell.call("plugin:probe|start", c.body);
        // answered is true once the resolver has replied, whether it resolved or rejected.
        ASSERT_TRUE(answer->answered);
        EXPECT_EQ(answer->ok(), c.ok);
        EXPECT_EQ(answer->text(), c.ok ? c.expected : json_string(c.expected));
    }
}

TEST(ArgumentReaders, RawBytesPayloadFailsTheFirstRead) {
    MockShell shell(probe_builder(true));
    shell.start();
    // The octet-stream body is not JSON, so the first keyed read, windowId, reports a bytes
    // payload.
    auto answer = shell.rt->invoke(shell.webview(), "plugin:probe|start", "\x01\x02",
                                   PageOrigin::own_content(), "application/octet-stream");
    shell.rt->pump();
    EXPECT_EQ(answer->text(),
              json_string(wrapped("windowId", "command start expected a value for key windowId "
                                              "but the IPC call used a bytes payload")));
}

TEST(ArgumentReaders, MissingStateIsRefusedAndReleasesTheChannelReadBeforeIt) {
    MockShell shell(probe_builder(false));
    shell.start();
    // This body lets the onFrame read succeed, so the failure comes from the state read that
    // follows it.
    auto answer = shell.call("plugin:probe|start", R"({"windowId":1,"onFrame":"__CHANNEL__:9"})");
    EXPECT_EQ(answer->text(),
              json_string("state not managed for field `state` on command `start`. You must call "
                          "`.manage()` before using this command"));
    // The channel read before the failing state was let go: the page got its end notice.
    auto deliveries = shell.rt->deliveries();
    // The only delivery is a ChannelEnd for channel 9 with a count of 0, because nothing was sent
    // on the channel before it was released.
    ASSERT_EQ(deliveries.size(), 1u);
    const auto* end = std::get_if<ChannelEnd>(&deliveries[0].message);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->channel, 9u);
    EXPECT_EQ(end->count, 0u);
}

TEST(ArgumentReaders, ChannelReferenceForms) {
    struct Form {
        const char* text;
        std::optional<std::uint32_t> id;
    };
    // Accepted forms are an optional plus sign, leading zeros and 0. Refused forms are an empty
    // id, a minus sign, trailing text, a space, a value above u32, a wrong case or prefix, and a
    // very long digit run.
    const Form forms[] = {
        {"__CHANNEL__:7", 7},    {"__CHANNEL__:+7", 7},     {"__CHANNEL__:007", 7},
        {"__CHANNEL__:0", 0},    {"__CHANNEL__:", {}},      {"__CHANNEL__:-7", {}},
        {"__CHANNEL__:7x", {}},  {"__CHANNEL__: 7", {}},    {"__CHANNEL__:4294967296", {}},
        {"__channel__:7", {}},   {"CHANNEL:7", {}},         {"__CHANNEL__:99999999999999999999999", {}},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.text);
        // A failed parse gives an empty optional rather than an error text. The "invalid channel
        // value" text seen in the other test comes from read_channel_arg.
        EXPECT_EQ(parse_channel_reference(f.text), f.id);
    }
}

}  // namespace
}  // namespace shell::test
