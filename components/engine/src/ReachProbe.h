// Whether a server that could not be reached answers again. While a task's
// back-off between real attempts grows (up to a minute), a probe opens one TCP
// connection (a SYN, nothing sent) to the address the last attempt tried,
// about once a second; the first that connects ends the back-off, so the
// download resumes within about a second of the link's return.
#pragma once

#include <sys/socket.h>

#include "SpeedLimiter.h"

namespace nimbradl {

class ReachProbe {
public:
    ReachProbe() = default;
    ~ReachProbe() { Stop(); }
    ReachProbe(const ReachProbe&) = delete;
    ReachProbe& operator=(const ReachProbe&) = delete;

    // Where to knock: the server's (or the proxy's) address of the last attempt.
    void SetAddress(const sockaddr* address, socklen_t length);
    bool HasAddress() const { return m_length != 0; }
    // Call often. Starts a connect when none runs and the period is over;
    // true once one connected (it is closed at once).
    bool Poll(Clock::time_point now);
    // Closes a connect under way.
    void Stop();

private:
    void Close();

    sockaddr_storage m_address{};
    socklen_t m_length = 0;
    int m_socket = -1;
    Clock::time_point m_started{};
    Clock::time_point m_next{};
};

}  // namespace nimbradl
