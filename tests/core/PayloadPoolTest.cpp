#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CallBackInfo.h"
#include "core/PayloadPool.h"

namespace ferrovane {
namespace {

struct tagTask {
    std::string url;
    std::vector<int> sizes;
};

TEST(PayloadPool, ClonesFromAPoolAreDeepCopiesAndTheirMemoryComesBack) {
    CPayloadPool* pool = CPayloadPool::Create();
    auto original = MakeRawEvent(0x3306, tagTask{"http://127.0.0.1/a.pak", {1, 2}});
    original->value1 = 9;

    auto clone = original->CloneShared(pool);
    auto* typed = dynamic_cast<CCallBackInfo<tagTask>*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->value1, 9);
    ASSERT_NE(typed->value, original->value);
    typed->value->url = "changed";
    EXPECT_EQ(original->value->url, "http://127.0.0.1/a.pak");

    const void* first = clone.get();
    clone.reset();
    auto again = original->CloneShared(pool);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(static_cast<const void*>(again.get()), first)
        << "the dropped clone's block is used again";
#else
    (void)first;
#endif
    EXPECT_EQ(dynamic_cast<CCallBackInfo<tagTask>*>(again.get())->value->url,
              "http://127.0.0.1/a.pak");
}

// One side clones under a lock, as a receiver's queue does; two threads drop
// clones at the same time. Every clone must arrive whole.
TEST(PayloadPool, ConcurrentDropsAndClonesKeepEveryPayloadWhole) {
    CPayloadPool* pool = CPayloadPool::Create();
    std::mutex lock;
    std::deque<std::shared_ptr<CBasicCallBackInfo>> queue;
    constexpr int kCount = 100000;
    std::atomic<int> checked{0};
    std::atomic<bool> done{false};

    auto consumer = [&] {
        while (!done || checked < kCount) {
            std::shared_ptr<CBasicCallBackInfo> item;
            {
                std::lock_guard guard(lock);
                if (queue.empty()) continue;
                item = std::move(queue.front());
                queue.pop_front();
            }
            EXPECT_EQ(item->text, "payload " + std::to_string(item->value1));
            ++checked;
        }
    };
    std::thread first(consumer), second(consumer);
    for (int i = 0; i < kCount; ++i) {
        CBasicCallBackInfo source(0x3309);
        source.value1 = i;
        source.text = "payload " + std::to_string(i);
        std::lock_guard guard(lock);
        queue.push_back(source.CloneShared(pool));
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(checked.load(), kCount);
}

}  // namespace
}  // namespace ferrovane
