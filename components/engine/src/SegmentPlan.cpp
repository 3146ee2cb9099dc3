#include "SegmentPlan.h"

#include <algorithm>

namespace nimbradl {
namespace {

using namespace std::chrono_literals;

// Smallest piece given to a connection of its own.
constexpr std::uint64_t kMinSegment = 1 << 20;
// Largest piece asked for at once. Pieces handed out in file order keep every
// connection near the complete front, so the MD5 of a verified download
// advances while it runs instead of waiting for the back of the file; and a
// connection near the end never has so much left that another must cut it.
constexpr std::uint64_t kMaxSegment = 16u << 20;
// A busy connection's remainder is split with an idle one only when it would
// take the busy one this long alone: the busy connection is cut at the split
// point and what the server had already sent past it is lost.
constexpr auto kMinStealableTime = 2s;
constexpr auto kMinSpeedSample = 250ms;
// What one connection is trusted to carry: under a speed limit a task opens
// only as many connections as the limit needs.
constexpr std::uint64_t kRatePerConnection = 4u << 20;
// The kernel's receive window per connection. Loopback and fast lines let it
// grow to tens of MiB per connection, all of it lost when the process dies or
// a connection is cut; this bounds it without slowing a connection down.
constexpr int kReceiveWindow = 1024 * 1024;
constexpr int kMinReceiveWindow = 32 * 1024;
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr long kMinReceiveBufferSize = 16 * 1024;

std::optional<SegmentChoice> SplitSlowest(const std::vector<BusyRange>& busy) {
    std::optional<std::size_t> victim;
    double longest = std::chrono::duration<double>(kMinStealableTime).count();
    for (std::size_t i = 0; i < busy.size(); ++i) {
        const BusyRange& b = busy[i];
        if (!b.splittable || b.received == 0 || b.sinceFirstByte < kMinSpeedSample ||
            b.end - b.pos < 2 * kMinSegment) {
            continue;
        }
        const double speed = static_cast<double>(b.received) /
                             std::chrono::duration<double>(b.sinceFirstByte).count();
        const double timeLeft = static_cast<double>(b.end - b.pos) / speed;
        if (timeLeft > longest) {
            victim = i;
            longest = timeLeft;
        }
    }
    if (!victim) {
        return std::nullopt;
    }
    const BusyRange& b = busy[*victim];
    return SegmentChoice{{b.pos + (b.end - b.pos) / 2, b.end}, victim};
}

}  // namespace

std::optional<SegmentChoice> PlanNextSegment(const RangeSet& unassigned,
                                             std::uint64_t idleConnections,
                                             const std::vector<BusyRange>& busy, bool limited) {
    if (idleConnections == 0) {
        return std::nullopt;
    }
    if (const std::optional<ByteRange> largest = unassigned.Largest()) {
        const std::uint64_t share = std::clamp<std::uint64_t>(
            (unassigned.TotalSize() + idleConnections - 1) / idleConnections, kMinSegment,
            kMaxSegment);
        return SegmentChoice{{largest->begin, std::min(largest->end, largest->begin + share)}, {}};
    }
    if (limited) {
        // Under a limit another connection does not finish sooner, and the cut
        // one would drop what the server already sent it.
        return std::nullopt;
    }
    return SplitSlowest(busy);
}

std::uint32_t ConnectionsFor(std::uint64_t bytesPerSecond, std::uint32_t maxConnections) {
    if (bytesPerSecond == 0) {
        return maxConnections;
    }
    // More connections than the limit needs only buffer more bytes each.
    const std::uint64_t needed = (bytesPerSecond + kRatePerConnection - 1) / kRatePerConnection;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(needed, 1, maxConnections));
}

ReceiveSizes ReceiveSizesFor(std::uint64_t bytesPerSecond) {
    if (bytesPerSecond == 0) {
        return {kReceiveWindow, kReceiveBufferSize};
    }
    // Under a limit the buffers hold about a tenth of a second of traffic, so
    // a paused connection has little in flight and the limiter's steps are fine.
    return {static_cast<int>(
                std::clamp<std::uint64_t>(bytesPerSecond / 8, kMinReceiveWindow, kReceiveWindow)),
            std::clamp<long>(static_cast<long>(bytesPerSecond / 16), kMinReceiveBufferSize,
                             kReceiveBufferSize)};
}

}  // namespace nimbradl
