#include "ReachProbe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbradl {
namespace {

using namespace std::chrono_literals;

// A knock every second, each given a second: the link's return is seen within
// about a second plus a round trip (a SYN lost to the outage is not retried
// by the kernel for a second anyway).
constexpr auto kProbePeriod = 1s;

}  // namespace

void ReachProbe::SetAddress(const sockaddr* address, socklen_t length) {
    if (address == nullptr || length == 0 || length > sizeof m_address) {
        return;
    }
    std::memcpy(&m_address, address, length);
    m_length = length;
}

void ReachProbe::Close() {
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

void ReachProbe::Stop() {
    Close();
    m_next = {};
}

bool ReachProbe::Poll(Clock::time_point now) {
    if (m_socket >= 0) {
        pollfd entry{m_socket, POLLOUT, 0};
        if (::poll(&entry, 1, 0) == 1) {
            int error = 0;
            socklen_t size = sizeof error;
            const bool connected =
                ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            Close();
            return connected;
        }
        if (now - m_started >= kProbePeriod) {
            Close();  // no answer yet: the next knock starts now
        }
        return false;
    }
    if (m_length == 0 || now < m_next) {
        return false;
    }
    m_next = now + kProbePeriod;
    m_socket = ::socket(m_address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        return false;
    }
    m_started = now;
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&m_address), m_length) == 0) {
        Close();
        return true;
    }
    if (errno != EINPROGRESS) {
        Close();  // refused or no route at once: knock again next period
    }
    return false;
}

}  // namespace nimbradl
