#include "FrontHasher.h"

#include <algorithm>
#include <chrono>

namespace nimbradl {
namespace {

// The hasher is woken once this much more of the front is complete.
constexpr std::uint64_t kWakeStep = 1 << 20;
constexpr auto kProgressWait = std::chrono::milliseconds(250);

}  // namespace

FrontHasher::FrontHasher(std::shared_ptr<PartialFile> file)
    : m_file(std::move(file)), m_thread([this] { Run(); }) {}

FrontHasher::~FrontHasher() {
    m_cancelled.store(true);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FrontHasher::Advance(std::uint64_t front, bool last) {
    {
        std::lock_guard lock(m_mutex);
        m_front = std::max(m_front, front);
        // The last call always wakes the hasher: earlier small steps may
        // have left bytes it was not told of.
        if (!last && m_front - m_signalled < kWakeStep) {
            return;
        }
        m_signalled = m_front;
    }
    m_wake.notify_one();
}

std::uint32_t FrontHasher::Finish(std::uint64_t length, std::array<std::uint8_t, 16>& digest,
                                  const std::function<void(std::uint64_t)>& progress,
                                  const std::atomic<bool>& cancelled) {
    Advance(length, true);
    std::uint64_t reported = 0;
    std::unique_lock lock(m_mutex);
    while (m_error == 0 && m_hashed.load() < length && !cancelled.load()) {
        m_progressed.wait_for(lock, kProgressWait);
        lock.unlock();
        reported = m_hashed.load();
        progress(reported);
        lock.lock();
    }
    if (m_error != 0 || cancelled.load()) {
        return m_error;
    }
    // The thread is idle now: the front is hashed to the end.
    m_stopping = true;
    lock.unlock();
    m_wake.notify_one();
    m_thread.join();
    digest = m_cursor.Final();
    // A hasher that kept up with the download has nothing left to wait for:
    // its 100 % is told here.
    if (reported < length) {
        progress(length);
    }
    return 0;
}

void FrontHasher::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock,
                    [this] { return m_stopping || (m_error == 0 && m_front > m_hashed.load()); });
        if (m_stopping) {
            return;
        }
        const std::uint64_t upTo = m_front;
        lock.unlock();
        const std::uint32_t error = m_file->HashForward(
            m_cursor, upTo, [this](std::uint64_t done) { m_hashed.store(done); }, m_cancelled);
        lock.lock();
        m_error = error;
        m_progressed.notify_all();
    }
}

}  // namespace nimbradl
