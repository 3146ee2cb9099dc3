// A repeating timeout on the UI thread's loop that belongs to its holder:
// it never fires after the holder stopped it, restarted it or went away.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

class CUiTimer {
public:
    CUiTimer() = default;
    ~CUiTimer() { Stop(); }
    CUiTimer(const CUiTimer&) = delete;
    CUiTimer& operator=(const CUiTimer&) = delete;

    // Calls `tick` every `seconds` on the UI thread until it returns false or
    // the timer is stopped. A running timer is replaced. `tick` may stop or
    // restart its own timer, but must not destroy it.
    void Start(unsigned seconds, std::function<bool()> tick);
    // The same, every `interval` (under a second: a short watch; GLib wakes
    // for it on its own instead of with the other once-a-second timers).
    void Start(std::chrono::milliseconds interval, std::function<bool()> tick);
    // The same, for a single call after `seconds`.
    void Once(unsigned seconds, std::function<void()> work);
    void Stop();
    bool Running() const { return m_source != 0; }

private:
    static int OnTick(void* self);

    unsigned m_source = 0;  // the GLib source; 0 when not running
    std::function<bool()> m_tick;
};

}  // namespace platform
