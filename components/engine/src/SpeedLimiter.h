// One token bucket shared by every connection of every task. Data is always
// taken once a connection may receive, and the bucket may go into debt; a
// connection is paused while the bucket is empty. The debt carries over, so
// the long-run rate is exact however large the chunks are.
//
// The limit is an average since the transfer began, as a player measures it:
// while a transfer runs, an allowance it could not use (connecting, the
// request's round trip, slow start over a long line) is kept, up to 3 s of
// the limit, and made up later at no more than 1.06 times the limit (every
// second within 10 % of it). A quiet
// spell (nothing received for 1.5 s while the bucket was not in debt: a
// pause, an outage, the server silent) forgets what is owed, so an outage
// never turns into a burst; only a task that begins again starts a new
// allowance. A new limit forgets it too, and a transfer under way is
// averaged from the change on.
#pragma once

#include <chrono>
#include <cstdint>

namespace nimbradl {

using Clock = std::chrono::steady_clock;

class SpeedLimiter {
public:
    // 0 = unlimited. Takes effect at once for every connection.
    void SetLimit(std::uint64_t bytesPerSecond, Clock::time_point now);
    // A task begins to transfer: from now on, what it could not receive is owed.
    void Begin(Clock::time_point now);
    bool MayReceive(Clock::time_point now);
    // Bytes per second; 0 = unlimited.
    std::uint64_t Rate() const { return m_rate; }
    void Consume(std::uint64_t bytes, Clock::time_point now);
    // How long until MayReceive turns true again.
    Clock::duration Wait(Clock::time_point now);

private:
    void Refill(Clock::time_point now);
    double Cap() const;

    std::uint64_t m_rate = 0;
    // Bytes that may be received at the limit, and at the peak of a catch-up.
    double m_tokens = 0;
    double m_peakTokens = 0;
    Clock::time_point m_last{};
    bool m_catchingUp = false;
    // Last moment bytes came or the bucket held them back.
    Clock::time_point m_lastBusy{};
};

}  // namespace nimbradl
