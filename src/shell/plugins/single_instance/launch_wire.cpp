// The hand-over message between a later launch and the running instance.

#include "shell/plugins/single_instance/single_instance.h"

#include <cstdint>
#include <cstring>

namespace shell::launch_wire {
namespace {

// Every message starts with this magic; the header is the magic plus a 4-byte body length, kHeader
// bytes in all.
constexpr char kMagic[4] = {'S', 'I', 'H', '1'};
constexpr std::size_t kHeader = 8;

// Big-endian: 0x00000013 is written as the bytes 00 00 00 13.
void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xff));
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
    // Each byte goes through unsigned char so a byte of 0x80 or more is not sign-extended. The
    // caller must ensure at + 4 bytes exist.
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void put_text(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads from a body whose every length is checked against what is left.
class Reader {
public:
    explicit Reader(std::string_view body) : body_(body) {}
    bool u32(std::uint32_t& v) {
        // Comparing against what is left, rather than adding to at_, cannot overflow, since at_
        // never passes the body's size.
        if (body_.size() - at_ < 4) return false;
        v = get_u32(body_, at_);
        at_ += 4;
        return true;
    }
    bool text(std::string& out) {
        std::uint32_t n = 0;
        // A forged length up to 4 GiB fails here instead of reading past the body.
        if (!u32(n) || body_.size() - at_ < n) return false;
        out.assign(body_.substr(at_, n));
        at_ += n;
        return true;
    }
    bool done() const { return at_ == body_.size(); }

private:
    std::string_view body_;
    std::size_t at_ = 0;
};

}  // namespace

base::Result<std::string> encode(const LaunchInfo& launch) {
    if (launch.args.size() > kMaxArgs) return base::err("too many arguments to hand over");
    // The 12 counts three 4-byte fields: cwd length, startup id length and argument count. For cwd
    // "/h", no id and args {"a"}: 8 + 12 + 2 + 0 + (4 + 1) = 27 bytes, body 19.
    std::size_t size = kHeader + 12 + launch.cwd.size() + launch.startup_id.size();
    for (const auto& a : launch.args) size += 4 + a.size();
    // Checking against kMaxMessage (1 MiB) first keeps the u32 casts below from truncating.
    if (size > kMaxMessage) return base::err("the launch is too large to hand over");

    std::string out(kMagic, sizeof kMagic);
    put_u32(out, static_cast<std::uint32_t>(size - kHeader));
    put_text(out, launch.cwd);
    put_text(out, launch.startup_id);
    put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
    for (const auto& a : launch.args) put_text(out, a);
    return out;
}

base::Result<std::size_t> message_size(std::string_view header) {
    if (header.size() < kHeader) return base::err("short header");
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) return base::err("not a hand-over message");
    const std::size_t body = get_u32(header, 4);
    // Bounding the body before adding the header keeps the total within kMaxMessage.
    if (body > kMaxMessage - kHeader) return base::err("hand-over message too large");
    return kHeader + body;
}

base::Result<LaunchInfo> decode(std::string_view message) {
    auto size = message_size(message);
    if (!size) return base::err(std::move(size).error());
    if (*size != message.size()) return base::err("hand-over message length mismatch");

    Reader r(message.substr(kHeader));
    LaunchInfo launch;
    std::uint32_t argc = 0;
    if (!r.text(launch.cwd) || !r.text(launch.startup_id) || !r.u32(argc))
        return base::err("truncated hand-over message");
    // The count is bounded before reserve, so a forged count cannot make it allocate for billions
    // of arguments.
    if (argc > kMaxArgs) return base::err("too many arguments in hand-over message");
    launch.args.reserve(argc);
    for (std::uint32_t i = 0; i < argc; ++i) {
        std::string arg;
        if (!r.text(arg)) return base::err("truncated hand-over message");
        launch.args.push_back(std::move(arg));
    }
    if (!r.done()) return base::err("trailing bytes in hand-over message");
    return launch;
}

}  // namespace shell::launch_wire
