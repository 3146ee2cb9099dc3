// Which addresses belong to the local network: what the game is shared with
// and heard from. Private IPv4 ranges (10/8, 172.16/12, 192.168/16),
// link-local (169.254/16, fe80::/10), IPv6 unique-local (fc00::/7) and this
// machine itself (127/8, ::1); an IPv4 address written as IPv6
// (::ffff:a.b.c.d) counts as that IPv4 address. Everything else is not.
#pragma once

#include <sys/socket.h>

namespace ferrovane {

bool IsLocalNetworkAddress(const sockaddr* address, socklen_t length);

}  // namespace ferrovane
