#include "net/LocalNetwork.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace ferrovane {
namespace {

bool IsLocalIpv4(std::uint32_t address) {  // host order
    const auto within = [address](std::uint32_t network, int bits) {
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (address & mask) == network;
    };
    return within(0x0A000000, 8) ||   // 10.0.0.0/8
           within(0xAC100000, 12) ||  // 172.16.0.0/12
           within(0xC0A80000, 16) ||  // 192.168.0.0/16
           within(0xA9FE0000, 16) ||  // 169.254.0.0/16, link-local
           within(0x7F000000, 8);     // 127.0.0.0/8, this machine
}

bool IsLocalIpv6(const in6_addr& address) {
    const std::uint8_t* bytes = address.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        const std::uint32_t v4 = (std::uint32_t{bytes[12]} << 24) |
                                 (std::uint32_t{bytes[13]} << 16) |
                                 (std::uint32_t{bytes[14]} << 8) | bytes[15];
        return IsLocalIpv4(v4);
    }
    return IN6_IS_ADDR_LOOPBACK(&address) ||
           (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) ||  // fe80::/10, link-local
           (bytes[0] & 0xFE) == 0xFC;                          // fc00::/7, unique local
}

}  // namespace

bool IsLocalNetworkAddress(const sockaddr* address, socklen_t length) {
    if (!address) return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return IsLocalIpv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return IsLocalIpv6(v6.sin6_addr);
    }
    return false;
}

}  // namespace ferrovane
