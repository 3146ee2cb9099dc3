#include "core/PayloadPool.h"

#include <mutex>
#include <vector>

namespace ferrovane {
namespace {

// Every pool ever made, so that they stay reachable until the process ends.
std::vector<std::unique_ptr<CPayloadPool>>& AllPools() {
    static auto* pools = new std::vector<std::unique_ptr<CPayloadPool>>;
    return *pools;
}

// Under AddressSanitizer every clone gets fresh memory, so that a use after
// free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

}  // namespace

CPayloadPool* CPayloadPool::Create() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    AllPools().emplace_back(new CPayloadPool);
    return AllPools().back().get();
}

void* CPayloadPool::Allocate(std::size_t size) {
    if (kRecycle && size <= kBlockSize) {
        // Only one thread takes at a time, so the head cannot be taken and
        // put back under us: a plain compare-and-swap is enough.
        Block* head = m_free.load(std::memory_order_acquire);
        while (head && !m_free.compare_exchange_weak(head, head->next, std::memory_order_acquire,
                                                     std::memory_order_acquire)) {
        }
        if (head) {
            m_count.fetch_sub(1, std::memory_order_relaxed);
            return head;
        }
        return ::operator new(kBlockSize);
    }
    return ::operator new(size);
}

void CPayloadPool::Release(void* block, std::size_t size) noexcept {
    if (!kRecycle || size > kBlockSize) {
        ::operator delete(block);
        return;
    }
    if (m_count.load(std::memory_order_relaxed) >= kMaxBlocks) {
        ::operator delete(block);
        return;
    }
    m_count.fetch_add(1, std::memory_order_relaxed);
    auto* node = static_cast<Block*>(block);
    node->next = m_free.load(std::memory_order_relaxed);
    while (!m_free.compare_exchange_weak(node->next, node, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
}

}  // namespace ferrovane
