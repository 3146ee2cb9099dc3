#include <gtest/gtest.h>

#include <memory>

#include "platform/MessageWindow.h"
#include "platform/UiTimer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class UiTimerTest : public ::testing::Test {
protected:
    void SetUp() override { AttachUiThread(); }
    void TearDown() override { ShutdownMessageWindows(); }

    // Pumps until a one-second timer started after `timer`'s fired: by then a
    // one-second timer started before it has had its chance to fire.
    void PumpPastOneSecond() {
        bool passed = false;
        CUiTimer sentinel;
        sentinel.Once(1, [&] { passed = true; });
        ASSERT_TRUE(PumpMessagesUntil([&] { return passed; }, 10s));
    }
};

TEST_F(UiTimerTest, TicksUntilTheTickSaysEnough) {
    int ticks = 0;
    CUiTimer timer;
    timer.Start(1, [&] { return ++ticks < 2; });
    ASSERT_TRUE(PumpMessagesUntil([&] { return ticks == 2; }, 10s));
    EXPECT_FALSE(timer.Running());
    // Under a second: the same, every `interval`.
    int quick = 0;
    CUiTimer quickTimer;
    quickTimer.Start(20ms, [&] { return ++quick < 3; });
    ASSERT_TRUE(PumpMessagesUntil([&] { return quick == 3; }, 10s));
    EXPECT_FALSE(quickTimer.Running());
    PumpPastOneSecond();
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(quick, 3);
}

// Stopped, replaced or gone with its holder, a timer calls nothing more.
TEST_F(UiTimerTest, NothingFiresAfterTheHolderStoppedReplacedOrDroppedIt) {
    int stopped = 0;
    int replaced = 0;
    int replacement = 0;
    int dropped = 0;
    CUiTimer stoppedTimer;
    stoppedTimer.Once(1, [&] { ++stopped; });
    stoppedTimer.Stop();
    CUiTimer replacedTimer;
    replacedTimer.Once(1, [&] { ++replaced; });
    replacedTimer.Once(1, [&] { ++replacement; });
    auto droppedTimer = std::make_unique<CUiTimer>();
    droppedTimer->Once(1, [&] { ++dropped; });
    droppedTimer.reset();
    PumpPastOneSecond();
    ASSERT_TRUE(PumpMessagesUntil([&] { return replacement == 1; }, 10s));
    EXPECT_EQ(stopped + replaced + dropped, 0);
    EXPECT_FALSE(replacedTimer.Running());
}

// A tick that restarts its own timer (a deadline pushed back) keeps the new one.
TEST_F(UiTimerTest, ATickMayRestartOrStopItsOwnTimer) {
    int first = 0;
    int second = 0;
    CUiTimer timer;
    timer.Start(1, [&] {
        ++first;
        timer.Start(1, [&] {
            ++second;
            timer.Stop();
            return true;  // stopped already: the answer does not revive it
        });
        return true;
    });
    ASSERT_TRUE(PumpMessagesUntil([&] { return second == 1; }, 10s));
    EXPECT_FALSE(timer.Running());
    PumpPastOneSecond();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace platform
