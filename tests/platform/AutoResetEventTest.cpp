/*
 * Checks that `AutoResetEvent` releases one `Wait` per set state and then clears, that repeated
 * `Set` calls do not add up, and that a `Set` on this thread wakes a `Wait` on another.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/AutoResetEvent.h"

namespace platform {
namespace {

TEST(AutoResetEvent, OneSetReleasesOneWaitThenClears) {
    AutoResetEvent event;
    EXPECT_EQ(event.Wait(10), WAIT_TIMEOUT);
    event.Set();
    event.Set();  // signals do not add up
    EXPECT_EQ(event.Wait(10), WAIT_OBJECT_0);
    EXPECT_EQ(event.Wait(10), WAIT_TIMEOUT);
}

TEST(AutoResetEvent, WakesAWaiterOnAnotherThread) {
    AutoResetEvent event;
    DWORD result = WAIT_TIMEOUT;
    std::thread waiter([&] { result = event.Wait(5000); });
    // `Set` may come before or after the waiter blocks. Either way the wait returns
    // `WAIT_OBJECT_0`, because the first test shows a signal stays until a wait takes it.
    event.Set();
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

}  // namespace
}  // namespace platform
