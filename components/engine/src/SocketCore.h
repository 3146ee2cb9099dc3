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
    // Data segments received, and of them those that came out of order
    // (each loss makes about a round trip's worth come so): the loss rate.
    std::uint64_t segmentsIn = 0;
    std::uint64_t outOfOrder = 0;
    // The least round trip the kernel saw (0: none): the handshake's and the
    // first request's, before data queued behind the answers. Under a limit
    // the other two grow with what waits unread (near 1 s over 100 ms) and
    // made windows of megabytes.
    std::chrono::microseconds minRoundTrip{0};
};

// The shortest of the round trips the kernel measured.
std::chrono::microseconds ShorterRoundTrip(const SocketRoundTrip& measured);

// The kernel's round trip of a connected TCP socket, once it measured one.
std::optional<SocketRoundTrip> MeasureRoundTrip(int socket);

// Bytes the kernel holds for the socket that nobody read yet (0 for none or
// no socket).
std::uint64_t UnreadBytes(int socket);

// SO_RCVBUF before the connect (0 leaves the size to the kernel's autotuning).
void SetReceiveBuffer(int socket, int size);

// Under a limit, the receive window for a connection's `share` of it
// (bytes per second) and its measured round trip: WindowClampFor of the
// shorter of the two round trips, and never under two segments (a window of
// one stalls on delayed acknowledgements; on loopback 64 KiB is one segment:
// 300 KB/s) nor, up to eight segments, under an eighth of a second of the
// share.
int ReceiveWindowClamp(const SocketRoundTrip& measured, std::uint64_t share);

// Under a limit, once the round trip is measured: bounds the window the
// socket may advertise to ReceiveWindowClamp. Without a bound the kernel's
// autotuning lets the server push far ahead (and its send buffer grows with
// the window), all of it lost when the process dies. The autotuning would
// raise the clamp again as it grows the buffer, so the buffer is fixed (at
// the clamp, half as much again once a loss was seen: room for what arrives
// out of order), which ends the autotuning. The buffer is lowered only while
// what waits unread fits the clamp, else the kernel drops it; until then the
// clamp is two segments, so the queue is read down. Returns the clamp aimed
// at; none while the round trip is unknown or the share is 0.
std::optional<int> ClampReceiveWindow(int socket, std::uint64_t share);

// Background mode, once the round trip is measured: bounds the window the
// socket may advertise to `window` (the delay controller's share for this
// connection; at least two segments) and, under a limit, to the smaller of
// that and ReceiveWindowClamp for the connection's `share` of the limit (0:
// no limit). The buffer is fixed as ClampReceiveWindow fixes it. Returns the
// clamp set; none while the round trip is unknown.
std::optional<int> PaceReceiveWindow(int socket, std::uint64_t window, std::uint64_t share);

// Lifts a clamp background mode left on a socket (a connection kept alive
// across the switch): the window is bounded by the buffer alone again.
void ReleaseReceiveWindow(int socket);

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
