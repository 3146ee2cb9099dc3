#include "SocketCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "SegmentPlan.h"

namespace nimbradl {
namespace {

int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
            : &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    return ::inet_ntop(address.ss_family, raw, text, sizeof text) ? text : "";
}

bool HasEnds(int socket, int localPort, std::string_view peerIp, int peerPort) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
           ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
           PortOf(local) == localPort && PortOf(peer) == peerPort && AddressText(peer) == peerIp;
}

// Sets the receive buffer and the window clamp to `size`.
void BoundReceiveWindow(int socket, int size) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(socket, IPPROTO_TCP, TCP_WINDOW_CLAMP, &size, sizeof size);
}

}  // namespace

std::optional<SocketRoundTrip> MeasureRoundTrip(int socket) {
    if (socket < 0) {
        return std::nullopt;
    }
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_rtt == 0) {
        return std::nullopt;
    }
    return SocketRoundTrip{std::chrono::microseconds(info.tcpi_rtt),
                           std::chrono::microseconds(info.tcpi_rcv_rtt),
                           static_cast<int>(info.tcpi_rcv_mss)};
}

std::uint64_t UnreadBytes(int socket) {
    int queued = 0;
    return socket >= 0 && ::ioctl(socket, FIONREAD, &queued) == 0 && queued > 0
               ? static_cast<std::uint64_t>(queued)
               : 0;
}

void SetReceiveBuffer(int socket, int size) {
    if (size > 0) {
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

int ReceiveWindowClamp(const SocketRoundTrip& measured, std::uint64_t share) {
    auto roundTrip = measured.roundTrip;
    if (measured.receiverRoundTrip.count() > 0) {
        roundTrip = std::min(roundTrip, measured.receiverRoundTrip);
    }
    return std::max(WindowClampFor(share, roundTrip), 8 * measured.segment);
}

std::optional<int> ClampReceiveWindow(int socket, std::uint64_t share) {
    if (share == 0) {
        return std::nullopt;
    }
    const auto measured = MeasureRoundTrip(socket);
    if (!measured) {
        return std::nullopt;
    }
    const int clamp = ReceiveWindowClamp(*measured, share);
    BoundReceiveWindow(socket, clamp);
    return clamp;
}

std::optional<int> WidenReceiveWindow(int socket) {
    const auto measured = MeasureRoundTrip(socket);
    if (!measured) {
        return std::nullopt;
    }
    const int window = FixedWindowFor(measured->roundTrip);
    if (window <= ReceiveSizesFor(0).window) {
        return std::nullopt;
    }
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    return window;
}

std::optional<int> FindSocketByEnds(std::span<const int> sockets, int localPort,
                                    std::string_view peerIp, int peerPort) {
    const auto found = std::find_if(sockets.begin(), sockets.end(), [&](int socket) {
        return HasEnds(socket, localPort, peerIp, peerPort);
    });
    return found != sockets.end() ? std::optional<int>(*found) : std::nullopt;
}

}  // namespace nimbradl
