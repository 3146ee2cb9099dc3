// Which bytes a task's next connection asks for, how many connections a task
// runs and how much each may buffer: decisions from numbers alone, so they
// are tested without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "RangeSet.h"
#include "SpeedLimiter.h"

namespace nimbradl {

// A running connection as the planner sees it.
struct BusyRange {
    std::uint64_t pos = 0;
    std::uint64_t end = 0;
    // Bytes it delivered, and for how long since its first byte.
    std::uint64_t received = 0;
    Clock::duration sinceFirstByte{};
    // It is receiving a checked range answer (not a probe, not stopping).
    bool splittable = false;
};

struct SegmentChoice {
    ByteRange range;
    // The busy connection (index into the list given) whose range now ends at
    // range.begin: the new connection takes the rest of it.
    std::optional<std::size_t> cutBusy;
};

// The next range for one of `idleConnections` idle connections: an even share
// (1 to 16 MiB) from the start of the largest unassigned gap, or, when nothing is unassigned and
// there is no speed limit, the back half of the busy range that would need longest (2 s or more)
// alone. Nothing when there is nothing worth starting.
std::optional<SegmentChoice> PlanNextSegment(const RangeSet& unassigned,
                                             std::uint64_t idleConnections,
                                             const std::vector<BusyRange>& busy, bool limited);

// Connections a task runs under `bytesPerSecond` (0 = unlimited).
std::uint32_t ConnectionsFor(std::uint64_t bytesPerSecond, std::uint32_t maxConnections);

struct ReceiveSizes {
    // SO_RCVBUF of the socket, and curl's buffer (the most one callback gets).
    int window = 0;
    long buffer = 0;
};
ReceiveSizes ReceiveSizesFor(std::uint64_t bytesPerSecond);

}  // namespace nimbradl
