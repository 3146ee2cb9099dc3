#include "core/ThreadObject.h"

#include <utility>

namespace ferrovane {

CThreadObject::~CThreadObject() { StopThread(); }

void CThreadObject::OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) {
    if (!payload) return;
    std::shared_ptr<CBasicCallBackInfo> clone(payload->Clone());
    {
        platform::CAutoLock lock(m_eventLock);
        m_events.push_back(std::move(clone));
    }
    if (m_wake) m_wake->Set();
}

void CThreadObject::StartThread() {
    if (m_thread.joinable()) return;
    m_running = true;
    m_wake = std::make_unique<platform::AutoResetEvent>();
    m_thread = std::thread([this] { WorkerLoop(); });
}

void CThreadObject::StopThread() {
    if (!m_thread.joinable()) return;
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
        platform::CAutoLock lock(m_workLock);
        m_work.push_back(std::move(item));
    }
    if (m_wake) m_wake->Set();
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
        m_wake->Wait(kWaitMs);
        if (!m_running) break;
        DrainWork();
        DrainEvents();
    }
}

void CThreadObject::DrainWork() {
    platform::CAutoLock lock(m_workLock);
    while (!m_work.empty() && m_running) {
        THREADEVENT item = std::move(m_work.front());
        m_work.pop_front();
        m_workLock.unlock();
        item.task(item.payload);
        m_workLock.lock();
    }
}

bool CThreadObject::HasWork() {
    platform::CAutoLock lock(m_workLock);
    return !m_work.empty();
}

void CThreadObject::DrainEvents() {
    platform::CAutoLock lock(m_eventLock);
    while (!m_events.empty() && m_running) {
        auto payload = std::move(m_events.front());
        m_events.pop_front();
        m_eventLock.unlock();
        OnThreadEvent(std::move(payload));
        // Work a handler posted goes ahead of the events still waiting: it is
        // the module's own continuation of what it just handled.
        if (HasWork()) DrainWork();
        m_eventLock.lock();
    }
}

}  // namespace ferrovane
