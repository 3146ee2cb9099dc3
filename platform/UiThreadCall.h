// Work handed to the UI thread from any thread: the one way code crosses to
// it outside the message windows (the GLib main context the UI thread runs).
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace platform {

// Queues `work` for the UI thread's loop; it runs there, in order with other
// such calls, once the loop turns. Nothing runs if the loop never does.
void RunOnUiThread(std::function<void()> work);

// Calls an owner hands to the UI thread that must not outlive it: work posted
// through the queue runs only while the queue lives. Post from any thread;
// destroy on the UI thread (where the calls run, so none is running then).
class CUiCallQueue {
public:
    CUiCallQueue() : m_alive(std::make_shared<bool>(true)) {}
    ~CUiCallQueue() { *m_alive = false; }
    CUiCallQueue(const CUiCallQueue&) = delete;
    CUiCallQueue& operator=(const CUiCallQueue&) = delete;

    void Post(std::function<void()> work) const {
        RunOnUiThread([alive = m_alive, work = std::move(work)] {
            if (*alive) work();
        });
    }
    // `f` wrapped so that a call (on the UI thread) does nothing once the
    // queue is gone: for answers another part hands to the UI thread.
    template <typename F>
    auto Guarded(F f) const {
        return [alive = m_alive, f = std::move(f)](auto&&... args) {
            if (*alive) f(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<bool> m_alive;  // read and reset on the UI thread only
};

}  // namespace platform
