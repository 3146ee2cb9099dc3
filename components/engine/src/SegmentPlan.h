// Which bytes a task's next connection asks for, how many connections a task
// runs and how much each may buffer: decisions from numbers alone, so they
// are tested without a network.
#pragma once

#include <chrono>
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

// The next range for one of `idleConnections` idle connections of a task that
// runs `connections` (0: the idle and busy ones together): an even share of
// what is unassigned among all of them (1 to 16 MiB, 32 MiB for all of them
// together; the whole gap when the
// task runs one connection without a limit; under a `limit` in bytes per
// second, at most about 4 s of a connection's share of it, LimitedPieceFor)
// from the start of the largest unassigned
// gap, or, when nothing is unassigned and there is no limit, the back half
// of the busy range that would need longest (1 s or more) alone, if each
// half holds 128 KiB. Shares shrink
// as the end nears, so the connections finish together and few tails need a
// cut. Nothing when there is nothing worth starting.
std::optional<SegmentChoice> PlanNextSegment(const RangeSet& unassigned,
                                             std::uint64_t idleConnections,
                                             const std::vector<BusyRange>& busy,
                                             std::uint64_t limit = 0,
                                             std::uint64_t connections = 0);

// Under a limit (bytes per second), the largest piece for one of
// `connections`: about 4 s of its share of the limit (256 KiB to 16 MiB).
std::uint64_t LimitedPieceFor(std::uint64_t limit, std::uint64_t connections);

// The first request's size (the probe: it learns the size and validators):
// 1 MiB; under a limit a second of it (1 MiB at least: over a lossy line
// more connections follow, and a larger first piece would end the file
// alone); the whole file (the largest number)
// for a task that runs one connection without a limit.
std::uint64_t ProbeSizeFor(std::uint64_t limit, bool oneConnection);

// Connections a task starts with under `bytesPerSecond` (0 = unlimited).
std::uint32_t ConnectionsFor(std::uint64_t bytesPerSecond, std::uint32_t maxConnections);

// What one connection's socket counted since its first byte.
struct FlowSample {
    std::uint64_t segments = 0;
    std::uint64_t outOfOrder = 0;
    Clock::duration elapsed{};
    std::chrono::microseconds roundTrip{};
};

// Loss events per segment over a task's connections: a connection's
// out-of-order segments divided by its segments per round trip (each loss
// makes about a round trip's worth arrive out of order), and at least one
// event when any came so. None before a loss has shown, or with fewer than
// 100 segments: nothing to go by yet.
std::optional<double> LossEventRate(const std::vector<FlowSample>& flows);

// What one TCP flow carries (bytes per second) at `lossRate` loss events per
// segment over `roundTrip`, by the Mathis formula: segment / round trip *
// 1.22 / sqrt(loss). Over 100 ms with 0.5 % loss about 250 KB/s.
double FlowRateFor(int segment, std::chrono::microseconds roundTrip, double lossRate);

// Under a speed limit the limit is a ceiling to reach: one connection over a
// long or lossy line carries far less than the limit. Every 2 s the rate the
// task received is measured; while it stays below the limit and has stopped
// rising (a connection in slow start over a long line still doubles its rate
// every round trip: one more would only share the same bytes), one more
// connection is opened, as long as the last one added raised the rate (by
// 5 % or more). When one did not, no more are added for 30 s.
class ConnectionRamp {
public:
    // A new limit (or none): starts again from what the limit needs.
    void Reset(std::uint64_t bytesPerSecond, std::uint32_t maxConnections);
    // `received`: bytes the task received in all; `running`: connections it
    // runs now. Call often; it acts once a measuring interval is over.
    void Sample(Clock::time_point now, std::uint64_t received, std::uint32_t running);
    // What one connection carries is known (FlowRateFor the measured round
    // trip and loss): opens at once what the limit needs with half as much
    // again to spare (a flow halves its rate at each loss), instead of one
    // more every 2 s; once per limit, never fewer than now, at most the tuning.
    void Plan(double flowRate);
    bool Planned() const { return m_planned; }
    // Pauses measuring (the task waits for the disk or the network).
    void Interrupt() { m_windowStart.reset(); }
    std::uint32_t Target() const { return m_target; }
    std::uint64_t Limit() const { return m_limit; }

private:
    std::uint64_t m_limit = 0;
    std::uint32_t m_max = 1;
    std::uint32_t m_target = 1;
    std::optional<Clock::time_point> m_windowStart;
    std::uint64_t m_receivedAtStart = 0;
    // The rate before the last connection was added; none when the last
    // interval added none.
    std::optional<double> m_rateBeforeAdding;
    // The rate of the last interval with as many connections; none after a
    // change of their number.
    std::optional<double> m_lastRate;
    std::uint32_t m_lastRunning = 0;
    Clock::time_point m_noMoreUntil{};
    bool m_planned = false;
};

// Under a limit (bytes per second), whether the `rest` of an answer, all of
// it `arrived` (held by curl or queued in the kernel), is read at once in
// the limiter's debt: only up to a tenth of a second of the limit, about what
// the next request's round trip leaves idle. More read at once was a burst
// the next second paid for in silence (a second at 1.9 times the limit, then
// one near 0, with 4 s pieces and a kernel holding a second of the limit).
bool ReadRestAtOnce(std::uint64_t rest, std::uint64_t arrived, std::uint64_t limit);

struct ReceiveSizes {
    // SO_RCVBUF of the socket (0: the kernel's autotuning sizes it), and
    // curl's buffer (the most one callback gets).
    int window = 0;
    long buffer = 0;
};
ReceiveSizes ReceiveSizesFor(std::uint64_t bytesPerSecond);

// Under a limit, the receive window a connection may advertise once its round
// trip is measured: twice what its `share` of the limit (bytes per second)
// needs per round trip, 32 KiB to 4 MiB.
int WindowClampFor(std::uint64_t share, std::chrono::microseconds roundTrip);
// Without a limit, the fixed receive buffer once the round trip is measured:
// what 64 MiB/s need per round trip, 1 MiB (the buffer it starts with) to
// 16 MiB.
int FixedWindowFor(std::chrono::microseconds roundTrip);

}  // namespace nimbradl
