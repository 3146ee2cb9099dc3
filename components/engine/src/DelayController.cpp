#include "DelayController.h"

#include <algorithm>

namespace nimbradl {
namespace {

using namespace std::chrono_literals;

// Acts at most once per round trip, and never more often than this.
constexpr auto kShortestStep = 10ms;
// Slow start ends once the delay reaches three quarters of the target (as in
// LEDBAT++): a doubling shows in the delay one round trip later only.
constexpr std::uint64_t kSlowStartExitNumerator = 3;
constexpr std::uint64_t kSlowStartExitDenominator = 4;
// Above the target the window shrinks by the delay's excess over the target
// in parts of the target, at most by half per round trip.
constexpr double kMostDecrease = 0.5;
// Growth per round trip adds at most this part of the target's queue.
constexpr double kGrowthShareOfTarget = 4.0;
// The window is no bound for this long while the delay stays low: one more
// connection.
constexpr auto kAddConnectionAfter = 2s;
// The slowdown lasts 16 base round trips (the kernel's receiver estimate
// moves an eighth of the way per sample), within these bounds.
constexpr int kSlowdownRoundTrips = 16;
constexpr auto kShortestSlowdown = 300ms;
constexpr auto kLongestSlowdown = 2s;
// The most one connection ever holds in flight (the engine's widest window).
constexpr std::uint64_t kMostWindowPerConnection = 16u << 20;

}  // namespace

DelayController::DelayController(std::uint32_t mostConnections)
    : m_most(std::max<std::uint32_t>(1, mostConnections)) {}

void DelayController::SetMostConnections(std::uint32_t most) {
    m_most = std::max<std::uint32_t>(1, most);
    m_connections = std::min(m_connections, m_most);
}

std::uint64_t DelayController::Floor() const { return 2 * Segment() * m_connections; }

std::uint64_t DelayController::WindowPerConnection(std::uint32_t running) const {
    const std::uint64_t share = Window() / std::max<std::uint32_t>(1, running);
    return std::clamp<std::uint64_t>(share, 2 * Segment(), kMostWindowPerConnection);
}

std::optional<DelayController::Micros> DelayController::BaseRoundTrip() const {
    Micros least = Micros::max();
    for (const Bucket& bucket : m_base) least = std::min(least, bucket.least);
    return least == Micros::max() ? std::nullopt : std::optional<Micros>(least);
}

// Each minute keeps its least round trip; minutes older than the history
// are forgotten, so a base that grew is taken within kBaseMinutes.
void DelayController::AddBaseSample(Clock::time_point at, Micros roundTrip) {
    for (Bucket& bucket : m_base) {
        if (bucket.least != Micros::max() && at - bucket.start >= kBaseBucket * kBaseMinutes) {
            bucket = Bucket{};
        }
    }
    auto current = std::max_element(m_base.begin(), m_base.end(), [](const auto& a, const auto& b) {
        return (a.least != Micros::max() ? a.start : Clock::time_point::min()) <
               (b.least != Micros::max() ? b.start : Clock::time_point::min());
    });
    if (current->least == Micros::max() || at - current->start >= kBaseBucket) {
        const auto free = std::find_if(m_base.begin(), m_base.end(),
                                       [](const auto& b) { return b.least == Micros::max(); });
        current =
            free != m_base.end()
                ? free
                : std::min_element(m_base.begin(), m_base.end(),
                                   [](const auto& a, const auto& b) { return a.start < b.start; });
        *current = Bucket{at, roundTrip};
        return;
    }
    current->least = std::min(current->least, roundTrip);
}

DelayController::Micros DelayController::CurrentRoundTrip(Clock::time_point at, Micros latest) {
    const Micros base = BaseRoundTrip().value_or(latest);
    const auto span = std::max<Clock::duration>(kCurrentSpan, base);
    m_recent.push_back({at, latest});
    while (m_recent.size() > 1 && (at - m_recent.front().at > span || m_recent.size() > 256)) {
        m_recent.pop_front();
    }
    Micros least = latest;
    for (const Recent& recent : m_recent) least = std::min(least, recent.roundTrip);
    return least;
}

void DelayController::Observe(const Sample& sample) {
    if (sample.segment > 0) m_segment = sample.segment;
    m_receivedSinceAction += sample.received;
    if (sample.leastRoundTrip.count() > 0) AddBaseSample(sample.at, sample.leastRoundTrip);
    if (sample.roundTrip.count() <= 0) return;
    AddBaseSample(sample.at, sample.roundTrip);
    const Micros current = CurrentRoundTrip(sample.at, sample.roundTrip);
    if (!m_lastAction) {
        m_lastAction = sample.at;
        m_nextSlowdown = sample.at + kSlowdownEvery;
        return;
    }
    const auto elapsed = sample.at - *m_lastAction;
    if (elapsed < std::max<Clock::duration>(current, kShortestStep)) return;
    m_delivered = static_cast<std::uint64_t>(
        static_cast<double>(m_receivedSinceAction) * static_cast<double>(current.count()) /
        static_cast<double>(std::chrono::duration_cast<Micros>(elapsed).count()));
    m_receivedSinceAction = 0;
    m_lastAction = sample.at;
    Act(sample.at, current);
}

// Growth stops where the window is no longer what bounds the transfer: at
// most twice what one round trip delivered (RFC 6817 bounds the window by
// what is in flight the same way), and the engine's widest windows.
std::uint64_t DelayController::Ceiling(Micros) const {
    const std::uint64_t used = 2 * m_delivered + 2 * Segment();
    return std::min<std::uint64_t>(std::max(m_window, used), kMostWindowPerConnection * m_most);
}

// Once a minute the window holds at its floor long enough for the
// receiver's estimate to come down to the path's own round trip.
bool DelayController::HandleSlowdown(Clock::time_point now, Micros) {
    if (m_slowdownUntil) {
        if (now < *m_slowdownUntil) return true;
        m_slowdownUntil.reset();
        m_window = std::max(m_windowBeforeSlowdown, Floor());
        m_nextSlowdown = now + kSlowdownEvery;
        return true;
    }
    if (m_slowStart || !m_nextSlowdown || now < *m_nextSlowdown) return false;
    const Micros base = BaseRoundTrip().value_or(Micros{0});
    const auto length = std::clamp<Clock::duration>(base * kSlowdownRoundTrips, kShortestSlowdown,
                                                    kLongestSlowdown);
    m_windowBeforeSlowdown = m_window;
    m_slowdownUntil = now + length;
    return true;
}

void DelayController::Act(Clock::time_point now, Micros roundTrip) {
    if (HandleSlowdown(now, roundTrip)) return;
    const Micros base = BaseRoundTrip().value_or(roundTrip);
    m_queueing = std::max(Micros{0}, roundTrip - base);
    const double target = static_cast<double>(kTarget.count());
    const double queueing = static_cast<double>(m_queueing.count());
    if (m_queueing > kTarget) {
        // Back off fast: by the excess in parts of the target, up to half.
        const double factor = std::max(kMostDecrease, 1.0 - (queueing - target) / target);
        m_window =
            std::max(Floor(), static_cast<std::uint64_t>(static_cast<double>(m_window) * factor));
        m_slowStart = false;
        m_notWindowBound.reset();
        FitConnections();
        return;
    }
    if (m_slowStart && m_queueing.count() * kSlowStartExitDenominator >=
                           kTarget.count() * kSlowStartExitNumerator) {
        m_slowStart = false;
    }
    // Below the target: a segment a round trip (less as the delay nears
    // the target), and never more than a quarter of the target's worth of
    // queue at the rate delivered: on a slow line one segment is many
    // milliseconds, and the filter sees a rise only a span later.
    double step = static_cast<double>(Segment()) * (target - queueing) / target;
    if (m_delivered > 0 && roundTrip.count() > 0) {
        const double rate =
            static_cast<double>(m_delivered) / static_cast<double>(roundTrip.count());
        step = std::min(step, rate * target / kGrowthShareOfTarget);
    }
    const std::uint64_t grown =
        m_slowStart ? 2 * m_window : m_window + static_cast<std::uint64_t>(step);
    m_window = std::max(Floor(), std::min(grown, Ceiling(roundTrip)));
    // Low delay while the window is no bound: the connections carry less than
    // they may (a sender's own control after a loss); one more may carry it.
    if (2 * m_queueing < kTarget && 2 * m_delivered < m_window) {
        if (!m_notWindowBound) {
            m_notWindowBound = now;
        } else if (now - *m_notWindowBound >= kAddConnectionAfter && m_connections < m_most) {
            ++m_connections;
            m_notWindowBound = now;
        }
    } else {
        m_notWindowBound.reset();
    }
    FitConnections();
}

// A window beyond what one connection should hold spreads over more; a
// window of a few segments runs on fewer (each keeps two at least).
void DelayController::FitConnections() {
    const auto needed =
        static_cast<std::uint32_t>((m_window + kWindowPerConnection - 1) / kWindowPerConnection);
    m_connections = std::max(m_connections, needed);
    const auto fitting =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, m_window / (4 * Segment())));
    m_connections = std::clamp(std::min(m_connections, std::max(fitting, needed)), 1u, m_most);
}

}  // namespace nimbradl
