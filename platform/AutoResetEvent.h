// An auto-reset event: one Set wakes one Wait, and the event clears itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Win32Types.h"

namespace platform {

class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard lock(m_lock);
            m_signalled = true;
        }
        m_cv.notify_one();
    }

    // WAIT_OBJECT_0 when signalled (and now cleared), WAIT_TIMEOUT otherwise.
    DWORD Wait(DWORD timeoutMs) {
        std::unique_lock lock(m_lock);
        auto signalled = [this] { return m_signalled; };
        if (timeoutMs == INFINITE) {
            m_cv.wait(lock, signalled);
        } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
            return WAIT_TIMEOUT;
        }
        m_signalled = false;
        return WAIT_OBJECT_0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

}  // namespace platform
