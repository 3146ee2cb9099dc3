#include "SegmentPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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
// What a task's connections hold ahead of the front together, without a
// limit: 4 MiB pieces at 8 connections. With 16 MiB each, the MD5 waited for
// the front piece, which came at an eighth of the rate, and hashed 128 MiB
// behind it at the end (a verified 256 MiB file on loopback took 1.22 times
// `openssl md5`'s time; 1.10 with 4 MiB pieces).
constexpr std::uint64_t kFrontWindow = 32u << 20;
constexpr std::uint64_t kLimitedPieceSeconds = 4;
// A busy connection's remainder is split with an idle one only when it would
// take the busy one this long alone: the busy connection is cut at the split
// point and what the server had already sent past it is lost.
constexpr auto kMinStealableTime = 1s;
constexpr auto kMinSpeedSample = 250ms;
// The least a cut leaves each side: a slow connection holding under 2 MiB at
// the end is cut too (its last megabyte over a lossy line took seconds).
constexpr std::uint64_t kMinCutPiece = 128u << 10;
// The least piece under a limit.
constexpr std::uint64_t kMinLimitedPiece = 256u << 10;
// What one connection is trusted to carry: under a speed limit a task opens
// only as many connections as the limit needs.
constexpr std::uint64_t kRatePerConnection = 4u << 20;
// The connection ramp under a limit (ConnectionRamp).
constexpr auto kRampInterval = 2s;
constexpr double kLimitReached = 0.97;
constexpr double kWorthwhileGain = 1.05;
// A rate that grew by more than this over the last interval is still rising.
constexpr double kStillRising = 1.15;
constexpr auto kRampRest = 30s;
// Connections planned from the measured loss carry this much more than the
// limit: a flow's rate halves at a loss and climbs back.
constexpr double kPlanHeadroom = 1.5;
// The Mathis formula's constant (sqrt(3/2)).
constexpr double kMathisConstant = 1.22;
// Segments a loss rate is judged on at least.
constexpr std::uint64_t kMinLossSegments = 100;
// The kernel's receive window per connection. Loopback and fast lines let it
// grow to tens of MiB per connection, all of it lost when the process dies or
// a connection is cut; this bounds it without slowing a connection down: it
// carries 64 MiB/s up to a 2 ms round trip, and a longer measured one widens
// it (FixedWindowFor). At 1 MiB a SIGKILL lost the two it held on loopback.
constexpr int kReceiveWindow = 128 * 1024;
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr long kLimitedBufferSize = 16 * 1024;
// The end of an answer read at once under a limit: a tenth of a second of it.
constexpr std::uint64_t kReadOutFraction = 10;

std::optional<SegmentChoice> SplitSlowest(const std::vector<BusyRange>& busy) {
    std::optional<std::size_t> victim;
    double longest = std::chrono::duration<double>(kMinStealableTime).count();
    for (std::size_t i = 0; i < busy.size(); ++i) {
        const BusyRange& b = busy[i];
        if (!b.splittable || b.received == 0 || b.sinceFirstByte < kMinSpeedSample ||
            b.end - b.pos < 2 * kMinCutPiece) {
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
                                             const std::vector<BusyRange>& busy,
                                             std::uint64_t limit, std::uint64_t connections) {
    if (idleConnections == 0) {
        return std::nullopt;
    }
    const std::uint64_t sharers =
        std::max(idleConnections, connections != 0 ? connections : idleConnections + busy.size());
    // Under a limit pieces of about 4 s of a connection's share: a
    // connection the ramp adds later finds unassigned bytes instead of
    // cutting a busy range. One
    // connection without a limit asks for the whole gap: nobody shares it,
    // and every further request would cost it an idle round trip.
    std::uint64_t largestPiece =
        std::clamp<std::uint64_t>(kFrontWindow / sharers, kMinSegment, kMaxSegment);
    if (limit != 0) {
        largestPiece = LimitedPieceFor(limit, sharers);
    } else if (sharers == 1) {
        largestPiece = std::numeric_limits<std::uint64_t>::max();
    }
    // Under a limit the last pieces are about a second of a connection's
    // share (256 KiB to 1 MiB): 1 MiB each at a seventh of the limit kept
    // the file's end on a few slow connections for seconds.
    const std::uint64_t smallestPiece =
        limit != 0 ? std::clamp<std::uint64_t>(limit / sharers, kMinLimitedPiece, kMinSegment)
                   : kMinSegment;
    if (const std::optional<ByteRange> largest = unassigned.Largest()) {
        const std::uint64_t share = std::clamp<std::uint64_t>(
            (unassigned.TotalSize() + sharers - 1) / sharers, smallestPiece, largestPiece);
        return SegmentChoice{{largest->begin, std::min(largest->end, largest->begin + share)}, {}};
    }
    if (limit != 0) {
        // A cut drops what the server already sent past the split point:
        // measured over a lossy line under the limit, an aborted answer cost
        // up to the rest of its piece (1.26 bytes served per byte).
        return std::nullopt;
    }
    return SplitSlowest(busy);
}

std::uint64_t LimitedPieceFor(std::uint64_t limit, std::uint64_t connections) {
    return std::clamp<std::uint64_t>(
        limit * kLimitedPieceSeconds / std::max<std::uint64_t>(connections, 1), kMinLimitedPiece,
        kMaxSegment);
}

std::uint64_t ProbeSizeFor(std::uint64_t limit, bool oneConnection) {
    if (limit != 0) {
        // A second of the limit: over a lossy line more connections follow
        // within about that (ConnectionRamp::Plan), and a larger first piece
        // then ends the file alone at a fraction of the limit.
        return std::clamp<std::uint64_t>(limit, kMinSegment, kMaxSegment);
    }
    return oneConnection ? std::numeric_limits<std::uint64_t>::max() : kMinSegment;
}

std::uint32_t ConnectionsFor(std::uint64_t bytesPerSecond, std::uint32_t maxConnections) {
    if (bytesPerSecond == 0) {
        return maxConnections;
    }
    // More connections than the limit needs only buffer more bytes each.
    const std::uint64_t needed = (bytesPerSecond + kRatePerConnection - 1) / kRatePerConnection;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(needed, 1, maxConnections));
}

bool ReadRestAtOnce(std::uint64_t rest, std::uint64_t arrived, std::uint64_t limit) {
    return rest <= arrived && rest <= limit / kReadOutFraction;
}

ReceiveSizes ReceiveSizesFor(std::uint64_t bytesPerSecond) {
    if (bytesPerSecond == 0) {
        return {kReceiveWindow, kReceiveBufferSize};
    }
    // Under a limit the kernel sizes the receive window: its autotuning grows
    // it to what the application reads per round trip, so the window follows
    // the limit times the round trip, small on a short line and large enough
    // on a long one (a fixed fraction of the limit capped a connection at
    // window / round trip). curl's buffer is what it hands on at once
    // (16 KiB): so the bytes that arrived are what curl holds for us plus
    // what the kernel queues, and the end of an answer that arrived is read
    // at once (ReadRestAtOnce). A larger buffer hid up to 47 KiB in curl,
    // the read-out never came, and the line idled a round trip and then
    // refilled the window at every piece's end.
    return {0, kLimitedBufferSize};
}

int WindowClampFor(std::uint64_t share, std::chrono::microseconds roundTrip) {
    const std::uint64_t needed =
        2 * share * static_cast<std::uint64_t>(roundTrip.count()) / 1000000;
    return static_cast<int>(std::clamp<std::uint64_t>(needed, 32u << 10, 4u << 20));
}

int FixedWindowFor(std::chrono::microseconds roundTrip) {
    constexpr std::uint64_t kFastestConnection = 64u << 20;
    const std::uint64_t needed =
        kFastestConnection * static_cast<std::uint64_t>(roundTrip.count()) / 1000000;
    return static_cast<int>(std::clamp<std::uint64_t>(needed, kReceiveWindow, 16u << 20));
}

std::optional<double> LossEventRate(const std::vector<FlowSample>& flows) {
    double events = 0;
    std::uint64_t segments = 0;
    for (const FlowSample& flow : flows) {
        const double seconds = std::chrono::duration<double>(flow.elapsed).count();
        const double roundTrip = std::chrono::duration<double>(flow.roundTrip).count();
        if (flow.segments == 0 || seconds <= 0) {
            continue;
        }
        segments += flow.segments;
        if (flow.outOfOrder == 0) {
            continue;
        }
        const double perRoundTrip =
            std::max(1.0, static_cast<double>(flow.segments) * roundTrip / seconds);
        events += std::max(1.0, static_cast<double>(flow.outOfOrder) / perRoundTrip);
    }
    if (events == 0 || segments < kMinLossSegments) {
        return std::nullopt;
    }
    return events / static_cast<double>(segments);
}

double FlowRateFor(int segment, std::chrono::microseconds roundTrip, double lossRate) {
    const double seconds = std::chrono::duration<double>(roundTrip).count();
    if (seconds <= 0 || lossRate <= 0) {
        return std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(segment) / seconds * kMathisConstant / std::sqrt(lossRate);
}

void ConnectionRamp::Plan(double flowRate) {
    if (m_limit == 0 || m_planned || !(flowRate > 0)) {
        return;
    }
    m_planned = true;
    const double needed = std::ceil(static_cast<double>(m_limit) * kPlanHeadroom / flowRate);
    const double most = static_cast<double>(m_max);
    m_target = std::max(m_target, static_cast<std::uint32_t>(std::min(needed, most)));
    m_windowStart.reset();
    m_rateBeforeAdding.reset();
    m_lastRate.reset();
}

void ConnectionRamp::Reset(std::uint64_t bytesPerSecond, std::uint32_t maxConnections) {
    m_limit = bytesPerSecond;
    m_max = std::max<std::uint32_t>(maxConnections, 1);
    m_target = ConnectionsFor(bytesPerSecond, m_max);
    m_windowStart.reset();
    m_rateBeforeAdding.reset();
    m_lastRate.reset();
    m_lastRunning = 0;
    m_noMoreUntil = {};
    m_planned = false;
}

void ConnectionRamp::Sample(Clock::time_point now, std::uint64_t received, std::uint32_t running) {
    if (m_limit == 0) {
        return;
    }
    if (!m_windowStart || running < m_target) {
        // Not every connection runs (nothing left to hand out, or starting):
        // the rate says nothing about one more.
        m_windowStart = now;
        m_receivedAtStart = received;
        return;
    }
    const auto elapsed = now - *m_windowStart;
    if (elapsed < kRampInterval) {
        return;
    }
    const double rate = static_cast<double>(received - m_receivedAtStart) /
                        std::chrono::duration<double>(elapsed).count();
    m_windowStart = now;
    m_receivedAtStart = received;
    const std::optional<double> before = std::exchange(m_rateBeforeAdding, std::nullopt);
    // The rate of the last interval with as many connections (0: none).
    const double last = running == m_lastRunning ? m_lastRate.value_or(0) : 0;
    m_lastRate = rate;
    m_lastRunning = running;
    if (rate >= kLimitReached * static_cast<double>(m_limit)) {
        return;
    }
    if (before && rate < *before * kWorthwhileGain) {
        m_noMoreUntil = now + kRampRest;  // the last one added did not help
        return;
    }
    if (!before && (last == 0 || rate > last * kStillRising)) {
        return;  // the first interval, or still rising: the connections are not up to speed
    }
    if (now < m_noMoreUntil || m_target >= m_max) {
        return;
    }
    m_rateBeforeAdding = rate;
    ++m_target;
}

}  // namespace nimbradl
