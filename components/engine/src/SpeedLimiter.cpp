#include "SpeedLimiter.h"

#include <algorithm>

namespace nimbradl {
namespace {
// Unused allowance kept while no transfer catches up: a tenth of a second.
constexpr double kBurstSeconds = 0.1;
// Most owed while a transfer catches up on its start.
constexpr double kCatchUpSeconds = 3.0;
// A catch-up never receives faster than this times the limit, and its
// bucket holds a fiftieth of a second: every second stays within 10 % of the
// limit (1.5 times made the first seconds over a long line a burst).
constexpr double kPeakFactor = 1.06;
constexpr double kPeakBurstSeconds = 0.02;
// Nothing received for this long (and not held back by us): the owed
// allowance is forgotten.
constexpr std::chrono::milliseconds kQuiet{1500};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void SpeedLimiter::SetLimit(std::uint64_t bytesPerSecond, Clock::time_point now) {
    Refill(now);
    if (bytesPerSecond != m_rate) {
        // What was owed is forgotten; a transfer under way (a program sets
        // the limit just after it starts a task) is averaged from now on.
        m_catchingUp = bytesPerSecond != 0 && now - m_lastBusy <= kQuiet;
        m_tokens = std::min(m_tokens, static_cast<double>(bytesPerSecond) * kBurstSeconds);
    }
    m_rate = bytesPerSecond;
    m_tokens = std::min(m_tokens, Cap());
    m_peakTokens =
        std::min(m_peakTokens, kPeakFactor * static_cast<double>(m_rate) * kPeakBurstSeconds);
    m_last = now;
}

void SpeedLimiter::Begin(Clock::time_point now) {
    if (m_rate != 0) {
        Refill(now);  // a quiet spell before it ends what was owed
        m_catchingUp = true;
    }
    m_lastBusy = std::max(m_lastBusy, now);
}

bool SpeedLimiter::MayReceive(Clock::time_point now) {
    if (m_rate == 0) {
        return true;
    }
    Refill(now);
    return m_tokens > 0 && m_peakTokens > 0;
}

void SpeedLimiter::Consume(std::uint64_t bytes, Clock::time_point now) {
    m_lastBusy = std::max(m_lastBusy, now);
    if (m_rate != 0) {
        m_tokens -= static_cast<double>(bytes);
        m_peakTokens -= static_cast<double>(bytes);
    }
}

Clock::duration SpeedLimiter::Wait(Clock::time_point now) {
    if (m_rate == 0) {
        return Clock::duration::zero();
    }
    Refill(now);
    if (m_tokens > 0 && m_peakTokens > 0) {
        return Clock::duration::zero();
    }
    const double rate = static_cast<double>(m_rate);
    const double seconds =
        std::max({0.0, (1.0 - m_tokens) / rate, (1.0 - m_peakTokens) / (kPeakFactor * rate)});
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double SpeedLimiter::Cap() const {
    const double seconds = m_catchingUp ? kCatchUpSeconds : kBurstSeconds;
    return std::max(static_cast<double>(m_rate) * seconds, 1.0);
}

void SpeedLimiter::Refill(Clock::time_point now) {
    if (now <= m_last) {
        return;
    }
    const double rate = static_cast<double>(m_rate);
    if (m_tokens <= 0 && rate > 0) {
        // Until the debt was paid the quiet was ours, not the network's.
        const auto paid = m_last + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(-m_tokens / rate));
        m_lastBusy = std::max(m_lastBusy, std::min(paid, now));
    }
    if (m_catchingUp && now - m_lastBusy > kQuiet) {
        m_catchingUp = false;  // a pause or an outage: nothing is owed for it
    }
    const double elapsed = Seconds(now - m_last);
    m_last = now;
    m_tokens = std::min(m_tokens + elapsed * rate, Cap());
    m_peakTokens = std::min(m_peakTokens + elapsed * kPeakFactor * rate,
                            std::max(kPeakFactor * rate * kPeakBurstSeconds, 1.0));
}

}  // namespace nimbradl
