#include "core/ThreadObject.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace ferrovane {

CThreadObject::~CThreadObject() { StopThread(); }

void CThreadObject::OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) {
    if (!payload) return;
    bool wasEmpty = false;
    {
        std::unique_lock lock(m_eventLock);
        // Cloned under the lock: the pool hands out one block at a time.
        std::shared_ptr<CBasicCallBackInfo> clone = payload->CloneShared(m_pool);
        wasEmpty = m_events.empty();
        m_events.push_back(std::move(clone));
    }
    // The worker checks the queue under its lock before it waits again, so
    // only the first item of a batch needs to wake it.
    if (wasEmpty && m_wake) m_wake->Set();
}

void CThreadObject::StartThread() {
    if (m_thread.joinable()) return;
    m_stopAsked = false;
    m_running = true;
    m_wake = std::make_unique<platform::AutoResetEvent>();
    m_thread = std::thread([this] { WorkerLoop(); });
}

void CThreadObject::StopThread() {
    if (!m_thread.joinable()) return;
    m_stopAsked = true;
    m_running = false;
    m_wake->Set();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();  // a handler stopping its own module: the loop ends after it returns
        return;
    }
    m_thread.join();
}

void CThreadObject::PostWork(THREADEVENT item) {
    {
        std::unique_lock lock(m_workLock);
        m_work.push_back(std::move(item));
        m_workPending.store(true, std::memory_order_release);
    }
    if (m_wake) m_wake->Set();
}

void CThreadObject::PostWorkAfter(THREADEVENT item, std::chrono::milliseconds delay) {
    {
        std::unique_lock lock(m_workLock);
        m_delayed.emplace(Clock::now() + delay, std::move(item));
    }
    if (m_wake) m_wake->Set();  // the worker shortens its wait to the new due time
}

void CThreadObject::RunDetached(THREADEVENT item) {
    auto holder = std::make_shared<THREADEVENT>(std::move(item));
    std::thread([holder]() mutable {
        holder->task(holder->payload);
        holder.reset();
    }).detach();
}

void CThreadObject::OnThreadEvent(std::shared_ptr<CBasicCallBackInfo>) {}

void CThreadObject::WorkerLoop() {
    m_workerId = std::this_thread::get_id();
    while (m_running) {
        m_wake->Wait(MillisecondsToNextDelayed());  // every post sets it: nothing is lost
        QueueDelayedWork(false);
        DrainWork();
        DrainEvents();
    }
    // An orderly stop serves what was queued before it (the last saves of an
    // exiting program), delayed items included, then ends.
    QueueDelayedWork(true);
    DrainWork();
    DrainEvents();
}

platform::DWORD CThreadObject::MillisecondsToNextDelayed() {
    std::unique_lock lock(m_workLock);
    if (m_delayed.empty()) return kWaitMs;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(m_delayed.begin()->first - Clock::now());
    return static_cast<platform::DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, kWaitMs));
}

void CThreadObject::QueueDelayedWork(bool all) {
    std::unique_lock lock(m_workLock);
    const auto now = Clock::now();
    while (!m_delayed.empty() && (all || m_delayed.begin()->first <= now)) {
        m_work.push_back(std::move(m_delayed.begin()->second));
        m_delayed.erase(m_delayed.begin());
        m_workPending.store(true, std::memory_order_release);
    }
}

void CThreadObject::DrainWork() {
    std::unique_lock lock(m_workLock);
    while (!m_work.empty()) {
        THREADEVENT item = std::move(m_work.front());
        m_work.pop_front();
        m_workPending.store(!m_work.empty(), std::memory_order_release);
        lock.unlock();
        item.task(item.payload);
        lock.lock();
    }
}

void CThreadObject::DrainEvents() {
    // Events are taken a batch at a time (one lock per batch); the order stays
    // first in, first out, and events queued meanwhile join the same drain.
    std::deque<std::shared_ptr<CBasicCallBackInfo>> batch;
    for (;;) {
        {
            std::unique_lock lock(m_eventLock);
            if (batch.empty()) batch.swap(m_events);
            if (batch.empty()) return;
        }
        while (!batch.empty()) {
            auto payload = std::move(batch.front());
            batch.pop_front();
            OnThreadEvent(std::move(payload));
            // Work a handler posted goes ahead of the events still waiting:
            // it is the module's own continuation of what it just handled.
            if (m_workPending.load(std::memory_order_acquire)) DrainWork();
        }
    }
}

}  // namespace ferrovane
