/*
 * Checks the launch wire format a later launch uses to hand its arguments, working directory and
 * startup id to the running instance. Encoding and then decoding returns the same fields, and
 * `message_size` reports exactly the encoded length. Cut, lengthened or corrupted bytes are
 * refused. `encode` refuses too many arguments or an oversize message.
 */
#include "shell/plugins/single_instance/single_instance.h"

#include <gtest/gtest.h>

namespace {

using shell::LaunchInfo;
namespace wire = shell::launch_wire;

TEST(LaunchWire, RoundTrips) {
    // Covers empty fields, non-ASCII text, an empty argument and an argument with an embedded NUL
    // (the length-6 string keeps it).
    const LaunchInfo cases[] = {
        {{}, "", ""},
        {{"/usr/bin/app"}, "/home/u", "xdg-launch-1_TIME42"},
        {{"app", "", "--x=1", "путь/к файлу", std::string("nul\0in", 6)}, "/tmp/каталог", ""},
    };
    for (const auto& launch : cases) {
        auto bytes = wire::encode(launch);
        ASSERT_TRUE(bytes);
        auto size = wire::message_size(*bytes);
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, bytes->size());
        auto back = wire::decode(*bytes);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->args, launch.args);
        EXPECT_EQ(back->cwd, launch.cwd);
        EXPECT_EQ(back->startup_id, launch.startup_id);
    }
}

TEST(LaunchWire, RefusesWhatIsNotAWholeMessage) {
    const std::string good = *wire::encode({{"a", "b"}, "/", "id"});
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string longer_count = good;  // claims a third argument that is not there
    longer_count[8 + 4 + 1 + 4 + 2 + 3] = 3;
    // Keeps the first four bytes and follows them with a very large value; both `decode` and
    // `message_size` refuse it.
    std::string huge = good.substr(0, 4) + std::string("\x7f\xff\xff\xff", 4);
    const std::string cases[] = {
        "",
        good.substr(0, 7),
        bad_magic,
        good.substr(0, good.size() - 1),
        good + "x",
        longer_count,
        huge,
    };
    // One byte short or one byte over is refused, as well as an empty or cut buffer.
    for (const auto& bytes : cases) EXPECT_FALSE(wire::decode(bytes)) << testing::PrintToString(bytes);
    EXPECT_FALSE(wire::message_size(huge));
}

TEST(LaunchWire, BoundsWhatItSends) {
    LaunchInfo many;
    many.args.assign(wire::kMaxArgs + 1, "x");
    EXPECT_FALSE(wire::encode(many));
    LaunchInfo large;
    // This argument alone is `kMaxMessage` bytes, so with the rest of the message it exceeds the
    // limit.
    large.args.push_back(std::string(wire::kMaxMessage, 'x'));
    EXPECT_FALSE(wire::encode(large));
}

}  // namespace
