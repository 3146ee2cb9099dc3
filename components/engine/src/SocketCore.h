// The engine's work on the TCP sockets curl opens for it, on plain
// descriptors: the receive window and buffer, what the kernel measured of the
// round trip, the bytes waiting unread, and finding a running transfer's
// socket by its two ends. Nothing here knows curl's handles or a task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nimbradl {

// What the kernel measured of a connection (TCP_INFO).
struct SocketRoundTrip {
    // The smoothed round trip of our own sent segments.
    std::chrono::microseconds roundTrip;
    // The receiver's own estimate (0: none yet). The smoothed round trip
    // comes from our few sent segments (the requests), whose answers wait
    // behind the data queued towards us: over 100 ms it read near 1 s.
    std::chrono::microseconds receiverRoundTrip;
    // The largest segment it received (64 KiB on loopback).
    int segment;
};

// The kernel's round trip of a connected TCP socket, once it measured one.
std::optional<SocketRoundTrip> MeasureRoundTrip(int socket);

// Bytes the kernel holds for the socket that nobody read yet (0 for none or
// no socket).
std::uint64_t UnreadBytes(int socket);

// SO_RCVBUF before the connect (0 leaves the size to the kernel's autotuning).
void SetReceiveBuffer(int socket, int size);

// Under a limit, the receive window for a connection's `share` of it
// (bytes per second) and its measured round trip: WindowClampFor of the
// shorter of the two round trips, and never under eight segments (a window
// of a segment or two stalls on delayed acknowledgements; on loopback 64 KiB
// is one segment: 300 KB/s).
int ReceiveWindowClamp(const SocketRoundTrip& measured, std::uint64_t share);

// Under a limit, once the round trip is measured: bounds the window the
// socket may advertise to ReceiveWindowClamp. Without a bound the kernel's
// autotuning lets the server push far ahead (and its send buffer grows with
// the window), all of it lost when the process dies. The autotuning would
// raise the clamp again as it grows the buffer, so the buffer is fixed to the
// same size, which ends the autotuning. Returns the clamp set; none while the
// round trip is unknown or the share is 0.
std::optional<int> ClampReceiveWindow(int socket, std::uint64_t share);

// Without a limit, once the round trip is measured: the fixed receive buffer
// (1 MiB, which bounds what a crash or a cut loses on loopback and fast
// lines) grows to what the round trip needs (FixedWindowFor); 1 MiB over
// 40 ms capped one connection at about the line's rate. Returns the size
// set; none when the fixed buffer suffices or the round trip is unknown.
std::optional<int> WidenReceiveWindow(int socket);

// The socket among `sockets` that joins these two ends (the local port is
// unique only per peer: an ephemeral port may serve a proxy and a server at
// once). `peerIp` as inet_ntop writes it.
std::optional<int> FindSocketByEnds(std::span<const int> sockets, int localPort,
                                    std::string_view peerIp, int peerPort);

}  // namespace nimbradl
