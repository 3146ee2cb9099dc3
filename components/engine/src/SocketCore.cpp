#include "SocketCore.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "SegmentPlan.h"

namespace nimbradl {
namespace {

// The least window under a limit: two segments (one stalled on delayed
// acknowledgements: 300 KB/s on loopback, where a segment is 64 KiB), and up
// to eight as an eighth of a second of the share needs them (a limit of
// 4000 KB/s). Eight always held a second of a 1000 KB/s limit unread in the
// kernel on loopback, which came in as a burst.
constexpr int kMinWindowSegments = 2;
constexpr int kWindowSegments = 8;
constexpr std::uint64_t kMinWindowFraction = 8;
// The widest window background mode gives one connection (as wide as the
// engine's widest fixed buffer); also what lifts its clamp again.
constexpr int kMaxPacedWindow = 16 << 20;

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

// Sets the window clamp to `window` and fixes the receive buffer, which
// bounds what waits unread (the clamp bounds only what is in flight): at the
// window, with as much again for what arrives out of order behind a loss
// once the connection has seen one. Lowered only while what waits unread
// fits the window: the kernel drops what it holds beyond its buffer, and the
// server sends it again only after time-outs that doubled up to seconds
// while the connection stood still. Until then the clamp is `drain` (a few
// segments), so the queue is read down rather than refilled as fast as it
// is read: a buffer the autotuning grew before the round trip was known
// would otherwise keep hundreds of KB unread to the end of the download.
void BoundReceiveWindow(int socket, int window, bool lossSeen, int drain) {
    const int wanted = lossSeen ? window + window / 2 : window;
    int buffer = 0;  // the kernel reports twice what was asked for
    socklen_t length = sizeof buffer;
    const bool known = ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0;
    const bool lowering = known && wanted < buffer / 2;
    if (lowering && UnreadBytes(socket) > static_cast<std::uint64_t>(window)) {
        const int slow = std::min(window, drain);
        ::setsockopt(socket, IPPROTO_TCP, TCP_WINDOW_CLAMP, &slow, sizeof slow);
        return;
    }
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    ::setsockopt(socket, IPPROTO_TCP, TCP_WINDOW_CLAMP, &window, sizeof window);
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
    SocketRoundTrip measured{std::chrono::microseconds(info.tcpi_rtt),
                             std::chrono::microseconds(info.tcpi_rcv_rtt),
                             static_cast<int>(info.tcpi_rcv_mss)};
    // Older kernels fill less of the structure: the counts then stay 0.
    if (size >= offsetof(tcp_info, tcpi_rcv_ooopack) + sizeof info.tcpi_rcv_ooopack) {
        measured.minRoundTrip = std::chrono::microseconds(info.tcpi_min_rtt);
        measured.segmentsIn = info.tcpi_data_segs_in;
        measured.outOfOrder = info.tcpi_rcv_ooopack;
    }
    return measured;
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

std::chrono::microseconds ShorterRoundTrip(const SocketRoundTrip& measured) {
    auto shortest = measured.roundTrip;
    for (const auto other : {measured.receiverRoundTrip, measured.minRoundTrip}) {
        if (other.count() > 0) {
            shortest = std::min(shortest, other);
        }
    }
    return shortest;
}

int ReceiveWindowClamp(const SocketRoundTrip& measured, std::uint64_t share) {
    const auto roundTrip = ShorterRoundTrip(measured);
    const int floor = std::max(
        kMinWindowSegments * measured.segment,
        std::min(kWindowSegments * measured.segment, static_cast<int>(share / kMinWindowFraction)));
    return std::max(WindowClampFor(share, roundTrip), floor);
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
    BoundReceiveWindow(socket, clamp, measured->outOfOrder > 0,
                       kMinWindowSegments * measured->segment);
    return clamp;
}

std::optional<int> PaceReceiveWindow(int socket, std::uint64_t window, std::uint64_t share) {
    const auto measured = MeasureRoundTrip(socket);
    if (!measured) {
        return std::nullopt;
    }
    const auto segments = static_cast<std::uint64_t>(kMinWindowSegments * measured->segment);
    std::uint64_t bound = std::clamp<std::uint64_t>(window, segments, kMaxPacedWindow);
    if (share > 0) {
        bound = std::min<std::uint64_t>(bound, ReceiveWindowClamp(*measured, share));
    }
    const int clamp = static_cast<int>(bound);
    BoundReceiveWindow(socket, clamp, measured->outOfOrder > 0,
                       kMinWindowSegments * measured->segment);
    return clamp;
}

void ReleaseReceiveWindow(int socket) {
    const int open = kMaxPacedWindow;
    ::setsockopt(socket, IPPROTO_TCP, TCP_WINDOW_CLAMP, &open, sizeof open);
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
