#include "FrontHasher.h"

#include <algorithm>
#include <chrono>

namespace nimbradl {
namespace {

// The reader is woken once this much more of the front is complete.
constexpr std::uint64_t kWakeStep = 1 << 20;
// Spare buffers kept for the next blocks: a fresh buffer costs a page fault
// per 4 KiB when it is first filled.
constexpr std::size_t kMaxSpares = 4;
constexpr auto kProgressWait = std::chrono::milliseconds(250);

}  // namespace

FrontHasher::FrontHasher(std::shared_ptr<PartialFile> file)
    : m_file(std::move(file)),
      m_reader([this] { RunReader(); }),
      m_hasher([this] { RunHasher(); }) {}

FrontHasher::~FrontHasher() { Stop(); }

void FrontHasher::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_readerWake.notify_all();
    m_hasherWake.notify_all();
    if (m_reader.joinable()) {
        m_reader.join();
    }
    if (m_hasher.joinable()) {
        m_hasher.join();
    }
}

void FrontHasher::Advance(std::uint64_t front, bool last) {
    {
        std::lock_guard lock(m_mutex);
        m_front = std::max(m_front, front);
        // The last call always wakes the reader: earlier small steps may
        // have left bytes it was not told of.
        if (!last && m_front - m_signalled < kWakeStep) {
            return;
        }
        m_signalled = m_front;
    }
    m_readerWake.notify_one();
}

bool FrontHasher::Lend(std::uint64_t offset, Buffer& buffer, std::size_t size,
                       std::uint64_t front) {
    bool taken = false;
    {
        std::lock_guard lock(m_mutex);
        // One block is always left to the reader: lent blocks beyond a gap
        // wait for it to read the gap.
        if (offset == m_front && offset >= m_supplied && size > 0 && m_held + 1 < kMaxBlocks &&
            m_error == 0 && m_blocks.count(offset) == 0) {
            m_blocks.emplace(offset, Block{std::move(buffer), size});
            ++m_held;
            buffer = SpareBuffer();
            taken = true;
            m_fromMemory.fetch_add(size, std::memory_order_relaxed);
        }
        m_front = std::max(m_front, front);
        if (!taken && m_front - m_signalled < kWakeStep) {
            return false;
        }
        m_signalled = m_front;
    }
    if (taken) {
        m_hasherWake.notify_one();
    }
    m_readerWake.notify_one();
    return taken;
}

bool FrontHasher::HasRoom(std::uint64_t offset) {
    std::lock_guard lock(m_mutex);
    if (offset != m_front || m_error != 0 || m_stopping || m_held + 1 < kMaxBlocks) {
        return true;
    }
    m_roomWanted = true;
    return false;
}

FrontHasher::Buffer FrontHasher::SpareBuffer() {
    if (m_spares.empty()) {
        return nullptr;
    }
    Buffer spare = std::move(m_spares.back());
    m_spares.pop_back();
    return spare;
}

void FrontHasher::Recycle(Buffer buffer) {
    if (m_spares.size() < kMaxSpares) {
        m_spares.push_back(std::move(buffer));
    }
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
    lock.unlock();
    // The threads are idle now: the front is hashed to the end.
    Stop();
    digest = m_cursor.Final();
    // A hasher that kept up with the download has nothing left to wait for:
    // its 100 % is told here.
    if (reported < length) {
        progress(length);
    }
    return 0;
}

void FrontHasher::SkipQueued() {
    // The hasher may have taken lent blocks the reader never saw: what it
    // took needs no reading.
    m_supplied = std::max(m_supplied, m_taken);
    // The block that holds m_supplied, if any, and those right after it.
    for (auto block = m_blocks.upper_bound(m_supplied); block != m_blocks.begin();
         block = m_blocks.upper_bound(m_supplied)) {
        --block;
        const std::uint64_t end = block->first + block->second.size;
        if (end <= m_supplied) {
            return;
        }
        m_supplied = end;
    }
}

bool FrontHasher::NextBlockReady() {
    // Blocks wholly behind the hash are of no use any more.
    const std::uint64_t hashed = m_hashed.load();
    while (!m_blocks.empty() && m_blocks.begin()->first + m_blocks.begin()->second.size <= hashed) {
        Recycle(std::move(m_blocks.begin()->second.data));
        m_blocks.erase(m_blocks.begin());
        --m_held;
        m_readerWake.notify_one();
    }
    return !m_blocks.empty() && m_blocks.begin()->first <= hashed;
}

void FrontHasher::RunReader() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_readerWake.wait(lock, [this] {
            SkipQueued();
            return m_stopping || (m_error == 0 && m_supplied < m_front && m_held < kMaxBlocks);
        });
        if (m_stopping) {
            return;
        }
        // Up to a block, and never into bytes a block already holds.
        std::uint64_t end = std::min<std::uint64_t>(m_front, m_supplied + kBlockBytes);
        if (const auto next = m_blocks.upper_bound(m_supplied); next != m_blocks.end()) {
            end = std::min(end, next->first);
        }
        const std::uint64_t from = m_supplied;
        Buffer buffer = SpareBuffer();
        ++m_held;
        lock.unlock();
        if (!buffer) {
            buffer.reset(new char[kBlockBytes]);
        }
        const auto size = static_cast<std::size_t>(end - from);
        const std::uint32_t error = m_file->ReadAt(from, buffer.get(), size);
        lock.lock();
        if (error != 0) {
            --m_held;
            m_error = error;
            m_progressed.notify_all();
            continue;
        }
        m_readBack.fetch_add(size, std::memory_order_relaxed);
        m_blocks.insert_or_assign(from, Block{std::move(buffer), size});
        m_supplied = std::max(m_supplied, end);
        m_hasherWake.notify_one();
    }
}

void FrontHasher::RunHasher() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_hasherWake.wait(lock, [this] { return m_stopping || NextBlockReady(); });
        if (m_stopping) {
            return;
        }
        auto node = m_blocks.extract(m_blocks.begin());
        const std::uint64_t offset = node.key();
        Block& block = node.mapped();
        m_taken = std::max(m_taken, offset + block.size);
        // Only what lies past the hash: a block may begin before it.
        const std::uint64_t skip = m_hashed.load() - offset;
        const std::size_t size = block.size - static_cast<std::size_t>(skip);
        lock.unlock();
        m_cursor.Update(block.data.get() + skip, size);
        lock.lock();
        m_hashed.fetch_add(size);
        --m_held;
        Recycle(std::move(block.data));
        m_readerWake.notify_one();
        m_progressed.notify_all();
        if (m_roomWanted && m_held + 1 < kMaxBlocks && m_onRoom) {
            m_roomWanted = false;
            lock.unlock();
            m_onRoom();
            lock.lock();
        }
    }
}

}  // namespace nimbradl
