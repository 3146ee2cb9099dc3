// Waiting in tests for what the code under test makes true, with a deadline:
// a recorder announces each change on a Signal and the test waits on it, so
// a test ends as soon as its condition holds and never sleeps a fixed time.
// PollUntil is for states that nothing announces (a file another process
// writes, a row a module saves): it checks often until the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ferrovane::testing {

// Long enough for a loaded machine or a sanitizer build; a failing test
// reports at this deadline instead of hanging.
inline constexpr std::chrono::milliseconds kAwaitDeadline{5000};

class Signal {
public:
    // Called after each change the waiters may be looking for (outside the
    // recorder's own lock).
    void Notify() {
        // Passing through the lock orders this after a waiter's look at the
        // condition: a change between its look and its sleep wakes it.
        { std::lock_guard lock(m_mutex); }
        m_changed.notify_all();
    }

    // True once `done()` holds; false if it still does not at the deadline.
    // `done` may take the recorder's own lock.
    template <typename Condition>
    bool WaitUntil(Condition done, std::chrono::milliseconds deadline = kAwaitDeadline) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return done(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// For states no event announces: true once `done()` holds, checked every few
// milliseconds; false at the deadline.
template <typename Condition>
bool PollUntil(Condition done, std::chrono::milliseconds deadline = kAwaitDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ferrovane::testing
