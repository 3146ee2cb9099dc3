// One worker thread with two inbound queues: bus events (clones delivered by
// the hub) and work items posted by the owner (at once or after a delay).
// Each wake-up drains the work queue first, then the event queue, one item at
// a time with no lock held. An idle worker sleeps; it does not spin.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/EventHub.h"
#include "core/PayloadPool.h"
#include "platform/AutoResetEvent.h"
#include "platform/CriticalSection.h"

namespace ferrovane {

struct THREADEVENT {
    std::shared_ptr<CBasicCallBackInfo> payload;
    std::function<void(std::shared_ptr<CBasicCallBackInfo>)> task;  // never empty
};

class CThreadObject : public IEventReceiver {
public:
    // The worker wakes at least this often even without a signal, so a lost
    // wake-up delays an item by no more than this.
    static constexpr platform::DWORD kWaitMs = 5000;

    CThreadObject() = default;
    ~CThreadObject() override;
    CThreadObject(const CThreadObject&) = delete;
    CThreadObject& operator=(const CThreadObject&) = delete;

    // Clones the payload into the event queue and wakes the worker.
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override;

    void StartThread();
    // Clears `running`, wakes the worker and joins it once it has served what
    // was queued before the stop. Safe to call twice or without a start.
    void StopThread();
    bool IsRunning() const { return m_running.load(); }
    // True from the moment a stop is asked: long work on the worker (a
    // transfer) gives up when it turns true.
    const std::atomic<bool>& StopAsked() const { return m_stopAsked; }
    std::thread::id WorkerThreadId() const { return m_workerId.load(); }

    void PostWork(THREADEVENT item);
    // Queues the item once `delay` has passed; an orderly stop serves it
    // early rather than drop it.
    void PostWorkAfter(THREADEVENT item, std::chrono::milliseconds delay);
    // Runs the item once on a thread of its own; nobody waits for it.
    static void RunDetached(THREADEVENT item);

protected:
    // Called on the worker for each queued event; modules dispatch by id.
    virtual void OnThreadEvent(std::shared_ptr<CBasicCallBackInfo> payload);

private:
    using Clock = std::chrono::steady_clock;

    void WorkerLoop();
    platform::DWORD MillisecondsToNextDelayed();
    void QueueDelayedWork(bool all);
    void DrainWork();
    void DrainEvents();

    // Never taken twice by one thread, so plain (faster) mutexes serve.
    std::mutex m_eventLock;
    // Memory for the clones this worker keeps; they are dropped on the worker.
    CPayloadPool* m_pool = CPayloadPool::Create();
    std::deque<std::shared_ptr<CBasicCallBackInfo>> m_events;
    std::mutex m_workLock;
    std::deque<THREADEVENT> m_work;
    std::multimap<Clock::time_point, THREADEVENT> m_delayed;  // under m_workLock
    // Set with each work item, cleared when the queue is taken: the
    // event drain looks for work without taking the work lock.
    std::atomic<bool> m_workPending{false};
    std::unique_ptr<platform::AutoResetEvent> m_wake;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopAsked{false};
    std::atomic<std::thread::id> m_workerId{};
    std::thread m_thread;
};

// The id -> member-function table through which a module reacts to events;
// several ids may share one member function.
template <typename Module>
class CModuleHandlerMap {
public:
    using Handler = void (Module::*)(const std::shared_ptr<CBasicCallBackInfo>&);

    void Add(std::int32_t id, Handler handler) { m_handlers[id] = handler; }
    // Calls the handler for payload->id; an id without one is ignored.
    bool Dispatch(Module& module, const std::shared_ptr<CBasicCallBackInfo>& payload) const {
        if (!payload) return false;
        auto it = m_handlers.find(payload->id);
        if (it == m_handlers.end()) return false;
        (module.*(it->second))(payload);
        return true;
    }
    const std::map<std::int32_t, Handler>& Entries() const { return m_handlers; }

private:
    std::map<std::int32_t, Handler> m_handlers;
};

}  // namespace ferrovane
