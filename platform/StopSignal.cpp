#include "platform/StopSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

StopSignal::StopSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (m_fd >= 0) close(m_fd);
}

void StopSignal::Fire() {
    if (m_fd < 0) return;
    const std::uint64_t one = 1;
    // The counter only grows, so the descriptor stays readable; a full
    // counter (never reached) is readable too.
    [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof one);
}

void StopSignal::Reset() {
    if (m_fd < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(m_fd, &count, sizeof count);
}

bool StopSignal::Fired() const {
    if (m_fd < 0) return false;
    pollfd waiting{m_fd, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

}  // namespace platform
