#pragma once
// What the guards and the log read of an address: its origin, and a form of it fit to log.

#include <string>
#include <string_view>

namespace shell {

// The serialised origin of an address: the URL Standard's for http(s) and ws(s),
// "scheme://host[:port]" for the other schemes with a host (the engine's origin for a
// registered scheme), for blob: the origin of the address after "blob:"; "" for an
// opaque origin or an address that does not parse. Only the head of the address (up to
// the end of its authority, a few KiB at most) is read: an address of many MiB is neither
// copied nor parsed whole.
std::string origin_of(std::string_view address);

// An address as the shell's log names it: its origin and path, never its query or
// fragment (a form sent by GET carries there what the user typed), at most a few hundred
// bytes of it.
std::string loggable_address(std::string_view address);

}  // namespace shell
