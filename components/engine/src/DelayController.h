// Background mode: a receiver-side, delay-based controller in the manner of
// LEDBAT (RFC 6817) and its receiver-driven form for TCP (rLEDBAT, RFC 9840).
// It keeps the queueing delay a download adds at the bottleneck near a
// target while it takes the capacity nobody else uses: it compares the round
// trip the receiver measures now with the least one seen over the last
// minutes (the base) and steers the bytes the task's connections may have in
// flight (their receive windows together) and how many connections it runs.
// A plain class on a clock the caller gives: no socket, no curl.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace nimbradl {

class DelayController {
public:
    using Clock = std::chrono::steady_clock;
    using Micros = std::chrono::microseconds;

    // The added queueing delay aimed at.
    static constexpr Micros kTarget{std::chrono::milliseconds(15)};
    // The least of each minute's round trips is kept for this many minutes
    // (the one running included): a base that grew (another route) is
    // taken after at most three minutes, a shorter one at once.
    static constexpr int kBaseMinutes = 3;
    static constexpr auto kBaseBucket = std::chrono::minutes(1);
    // Once a minute the window drops to its floor for a moment, so the queue
    // this download keeps drains and the base is measured again (without it
    // the base would creep up by the target every few minutes).
    static constexpr auto kSlowdownEvery = std::chrono::minutes(1);
    // The current round trip is the least of the samples of this long (one
    // base round trip if that is longer): a moment's jitter of the line is
    // not queueing, a queue stays (RFC 6817 filters the current delay the
    // same way).
    static constexpr auto kCurrentSpan = std::chrono::milliseconds(250);
    // The window the controller starts with (the kernel's usual first one).
    static constexpr std::uint64_t kInitialWindow = 64u << 10;
    // The most one connection may hold in flight; beyond this one more
    // connection carries the window (a loss then stalls less of it).
    static constexpr std::uint64_t kWindowPerConnection = 1u << 20;
    // What is seen of the connections at one tick.
    struct Sample {
        Clock::time_point at;
        // The least of the connections' receiver round trips now (0: none yet).
        Micros roundTrip{0};
        // The least round trip the kernel saw of them (the handshake's and
        // the requests', before anything queued; 0: none): a base sample.
        Micros leastRoundTrip{0};
        // Body bytes received since the last sample, all connections.
        std::uint64_t received = 0;
        // The largest segment a connection received (bytes; 0: unknown).
        int segment = 0;
    };

    explicit DelayController(std::uint32_t mostConnections = 1);

    // Takes one sample; acts at most once per round trip.
    void Observe(const Sample& sample);

    // Bytes the connections together may have in flight.
    std::uint64_t Window() const { return m_slowdownUntil ? Floor() : m_window; }
    // How many connections should run (1 … the most given).
    std::uint32_t Connections() const { return m_connections; }
    // A connection's share of the window (never under two segments).
    std::uint64_t WindowPerConnection(std::uint32_t running) const;
    std::optional<Micros> BaseRoundTrip() const;
    // The added delay of the last action.
    Micros QueueingDelay() const { return m_queueing; }
    bool InSlowStart() const { return m_slowStart; }
    bool InSlowdown() const { return m_slowdownUntil.has_value(); }
    void SetMostConnections(std::uint32_t most);

private:
    struct Bucket {
        Clock::time_point start{};
        Micros least{Micros::max()};
    };
    void AddBaseSample(Clock::time_point at, Micros roundTrip);
    // The least round trip of the current span, `latest` included.
    Micros CurrentRoundTrip(Clock::time_point at, Micros latest);
    void Act(Clock::time_point now, Micros roundTrip);
    std::uint64_t Floor() const;
    std::uint64_t Segment() const { return static_cast<std::uint64_t>(m_segment); }
    std::uint64_t Ceiling(Micros roundTrip) const;
    void FitConnections();
    bool HandleSlowdown(Clock::time_point now, Micros roundTrip);

    std::uint32_t m_most;
    std::uint32_t m_connections = 1;
    std::uint64_t m_window = kInitialWindow;
    bool m_slowStart = true;
    int m_segment = 1448;
    Micros m_queueing{0};
    std::array<Bucket, kBaseMinutes> m_base{};
    struct Recent {
        Clock::time_point at;
        Micros roundTrip;
    };
    std::deque<Recent> m_recent;
    std::optional<Clock::time_point> m_lastAction;
    std::uint64_t m_receivedSinceAction = 0;
    // The bytes delivered per round trip at the last action (0: unknown).
    std::uint64_t m_delivered = 0;
    // Since when the window was not the bound while the delay stayed low:
    // one connection cannot carry more (its sender's own control, a loss).
    std::optional<Clock::time_point> m_notWindowBound;
    std::optional<Clock::time_point> m_nextSlowdown;
    std::optional<Clock::time_point> m_slowdownUntil;
    std::uint64_t m_windowBeforeSlowdown = 0;
};

}  // namespace nimbradl
