// Recycled memory for the clones a receiver keeps. A clone is made on the
// publisher's thread and dropped on the receiver's; with the general-purpose
// allocator that hand-over costs more than the rest of the bus. Each receiver
// keeps the blocks of the clones it dropped and hands them to the next
// clones made for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace ferrovane {

class CPayloadPool {
public:
    // Clones up to this size (object and reference count together) are recycled.
    static constexpr std::size_t kBlockSize = 192;
    static constexpr std::size_t kMaxBlocks = 4096;

    // Pools live as long as the process: a clone may outlive its receiver.
    static CPayloadPool* Create();

    // Callers serialise Allocate (the receiver's queue lock); Release may run
    // on any thread at the same time.
    void* Allocate(std::size_t size);
    void Release(void* block, std::size_t size) noexcept;

private:
    struct Block {
        Block* next;
    };
    CPayloadPool() = default;

    std::atomic<Block*> m_free{nullptr};
    std::atomic<std::size_t> m_count{0};
};

// The allocator `std::allocate_shared` takes to place a clone in a pool.
template <typename T>
class PoolAllocator {
public:
    using value_type = T;
    explicit PoolAllocator(CPayloadPool* pool) noexcept : m_pool(pool) {}
    template <typename U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : m_pool(other.Pool()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(m_pool->Allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { m_pool->Release(p, n * sizeof(T)); }
    CPayloadPool* Pool() const noexcept { return m_pool; }

    template <typename U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return m_pool == other.Pool();
    }

private:
    CPayloadPool* m_pool;
};

}  // namespace ferrovane
