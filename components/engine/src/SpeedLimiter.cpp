#include "SpeedLimiter.h"

#include <algorithm>

namespace nimbradl {
namespace {
// Unused allowance kept while idle: a tenth of a second of traffic.
constexpr double kBurstSeconds = 0.1;
}  // namespace

void SpeedLimiter::SetLimit(std::uint64_t bytesPerSecond, Clock::time_point now) {
    Refill(now);
    m_rate = bytesPerSecond;
    m_tokens = std::min(m_tokens, static_cast<double>(m_rate) * kBurstSeconds);
    m_last = now;
}

bool SpeedLimiter::MayReceive(Clock::time_point now) {
    if (m_rate == 0) {
        return true;
    }
    Refill(now);
    return m_tokens > 0;
}

void SpeedLimiter::Consume(std::uint64_t bytes) {
    if (m_rate != 0) {
        m_tokens -= static_cast<double>(bytes);
    }
}

Clock::duration SpeedLimiter::Wait(Clock::time_point now) {
    if (m_rate == 0) {
        return Clock::duration::zero();
    }
    Refill(now);
    if (m_tokens > 0) {
        return Clock::duration::zero();
    }
    const double seconds = (1.0 - m_tokens) / static_cast<double>(m_rate);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void SpeedLimiter::Refill(Clock::time_point now) {
    if (now <= m_last) {
        return;
    }
    const double elapsed = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    const double cap = std::max(static_cast<double>(m_rate) * kBurstSeconds, 1.0);
    m_tokens = std::min(m_tokens + elapsed * static_cast<double>(m_rate), cap);
}

}  // namespace nimbradl
