#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MessageWindow.h"
#include "platform/UiThreadCall.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class UiThreadCallTest : public ::testing::Test {
protected:
    void SetUp() override { AttachUiThread(); }
    void TearDown() override { ShutdownMessageWindows(); }
};

TEST_F(UiThreadCallTest, WorkFromOtherThreadsRunsOnTheUiThreadInOrder) {
    std::vector<int> ran;  // touched on the UI thread only
    std::atomic<bool> offThread{false};
    std::thread poster([&] {
        for (int i = 0; i < 500; ++i)
            RunOnUiThread([&ran, &offThread, i] {
                if (!IsUiThread()) offThread = true;
                ran.push_back(i);
            });
    });
    poster.join();
    ASSERT_TRUE(PumpMessagesUntil([&] { return ran.size() == 500; }, 5s));
    EXPECT_FALSE(offThread.load());
    for (int i = 0; i < 500; ++i) EXPECT_EQ(ran[i], i);
}

// From the UI thread itself the work waits for the loop: the caller finishes
// what it is doing first.
TEST_F(UiThreadCallTest, WorkPostedOnTheUiThreadIsQueuedNotRunAtOnce) {
    bool ran = false;
    RunOnUiThread([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(PumpMessagesUntil([&] { return ran; }, 5s));
}

// Calls queued for an owner that is gone by the time the loop turns find
// nobody; those queued while it lives run.
TEST_F(UiThreadCallTest, QueuedCallsOfAnOwnerThatIsGoneDoNotRun) {
    int live = 0;
    int afterwards = 0;
    auto queue = std::make_unique<CUiCallQueue>();
    queue->Post([&] { ++live; });
    auto guarded = queue->Guarded([&](int add) { afterwards += add; });
    ASSERT_TRUE(PumpMessagesUntil([&] { return live == 1; }, 5s));
    guarded(2);
    EXPECT_EQ(afterwards, 2);

    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) queue->Post([&] { ++live; });
    });
    poster.join();
    queue.reset();
    bool marker = false;
    RunOnUiThread([&] { marker = true; });
    ASSERT_TRUE(PumpMessagesUntil([&] { return marker; }, 5s));
    EXPECT_EQ(live, 1);
    guarded(5);
    EXPECT_EQ(afterwards, 2);
}

}  // namespace
}  // namespace platform
