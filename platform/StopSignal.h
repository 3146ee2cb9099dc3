// A stop request that blocking waits on file descriptors can watch: Fire()
// makes Fd() readable for good (until Reset), so a poll() that includes it
// returns at once, whichever thread fires and whenever it does (before the
// wait began or during it).
#pragma once

namespace platform {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Any thread; safe to call more than once.
    void Fire();
    // Clears the request (before work starts again, never during a wait).
    void Reset();
    bool Fired() const;
    // Readable once fired; -1 if the descriptor could not be made (a wait
    // then only ends on its own deadline).
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

}  // namespace platform
