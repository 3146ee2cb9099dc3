// One token bucket shared by every connection of every task. Data is always
// taken once a connection may receive, and the bucket may go into debt; a
// connection is paused while the bucket is empty. The debt carries over, so
// the long-run rate is exact however large the chunks are.
#pragma once

#include <chrono>
#include <cstdint>

namespace nimbradl {

using Clock = std::chrono::steady_clock;

class SpeedLimiter {
public:
    // 0 = unlimited. Takes effect at once for every connection.
    void SetLimit(std::uint64_t bytesPerSecond, Clock::time_point now);
    bool MayReceive(Clock::time_point now);
    // Bytes per second; 0 = unlimited.
    std::uint64_t Rate() const { return m_rate; }
    void Consume(std::uint64_t bytes);
    // How long until MayReceive turns true again.
    Clock::duration Wait(Clock::time_point now);

private:
    void Refill(Clock::time_point now);

    std::uint64_t m_rate = 0;
    double m_tokens = 0;
    Clock::time_point m_last{};
};

}  // namespace nimbradl
