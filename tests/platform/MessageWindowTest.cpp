/*
 * The test thread acts as the UI thread. `SetUp` attaches it and creates a window whose handler
 * records each message and returns twice its `wParam`; `TearDown` shuts every window down. Tests
 * post from worker threads, then pump here to check ordering, per-window serving, reclaiming of
 * queued data, blocking sends, timers, quit codes and nested loops.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/MessageWindow.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Recorded {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class MessageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachUiThread();
        // Returning twice `wParam` lets the send test check the result: 21 gives 42.
        window = CreateMessageWindow([this](UINT msg, WPARAM wParam, LPARAM lParam, bool&) {
            received.push_back({msg, wParam, lParam});
            return static_cast<LRESULT>(wParam * 2);
        });
    }
    void TearDown() override { ShutdownMessageWindows(); }

    HWND window = nullptr;
    std::vector<Recorded> received;  // touched on the UI thread only
};

TEST_F(MessageWindowTest, PostsFromAnyThreadArriveInOrderOnTheUiThread) {
    std::thread poster([&] {
        for (WPARAM i = 0; i < 1000; ++i) EXPECT_TRUE(PostMessage(window, WM_USER + 1, i, 0));
    });
    // The poster is joined before pumping, so all 1000 messages are queued first, and their
    // arrival order shows first-in, first-out delivery.
    poster.join();
    ASSERT_TRUE(PumpMessagesUntil([&] { return received.size() == 1000; }, 5s));
    for (WPARAM i = 0; i < 1000; ++i) EXPECT_EQ(received[i].wParam, i);
}

TEST_F(MessageWindowTest, OneWindowsQueuedMessagesAreServedAloneAfterTheLoopEnded) {
    std::vector<WPARAM> other;
    HWND second = CreateMessageWindow([&](UINT, WPARAM wParam, LPARAM, bool&) {
        other.push_back(wParam);
        return LRESULT{0};
    });
    std::thread poster([&] {
        // Even `i` goes to the fixture's window and odd `i` to `second`, so the window gets 0, 2
        // and 4.
        for (WPARAM i = 0; i < 6; ++i) PostMessage(i % 2 ? second : window, WM_USER, i, 0);
    });
    poster.join();
    // Only the fixture's window is served; messages for `second` stay queued until
    // `PumpPendingMessages`.
    ServeQueuedMessages(window);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].wParam, 0u);
    EXPECT_EQ(received[1].wParam, 2u);
    EXPECT_EQ(received[2].wParam, 4u);
    EXPECT_TRUE(other.empty()) << "another window's messages wait for the loop";
    PumpPendingMessages();
    EXPECT_EQ(other, (std::vector<WPARAM>{1, 3, 5}));
    EXPECT_EQ(received.size(), 3u);
}

// Counts each queued message whose carried data is handed back through its reclaim callback.
std::atomic<int> g_reclaimed{0};
void CountReclaim(UINT, WPARAM, LPARAM) { ++g_reclaimed; }

TEST_F(MessageWindowTest, PostToADestroyedWindowFailsAndQueuedMessagesAreReclaimed) {
    g_reclaimed = 0;
    ASSERT_TRUE(PostMessage(window, WM_USER, 1, 0, CountReclaim));
    ASSERT_TRUE(PostMessage(window, WM_USER, 2, 0, CountReclaim));
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(g_reclaimed, 2) << "messages waiting for a destroyed window are freed, not leaked";
    // The post fails and does not call the callback, so the count stays 2.
    EXPECT_FALSE(PostMessage(window, WM_USER, 3, 0, CountReclaim));
    EXPECT_EQ(g_reclaimed, 2) << "a failed post leaves what it carried to the caller";
    PumpPendingMessages();
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(DestroyWindow(window));
}

TEST_F(MessageWindowTest, SendMessageRunsInlineOnTheUiThreadAndWaitsFromOthers) {
    EXPECT_EQ(SendMessage(window, WM_USER, 21, 0), 42);
    ASSERT_EQ(received.size(), 1u);

    std::atomic<LRESULT> fromWorker{0};
    // From a worker, `SendMessage` blocks until this thread pumps and runs the handler, so 50
    // returns 100. The non-zero result ends the pump.
    std::thread worker([&] { fromWorker = SendMessage(window, WM_USER, 50, 0); });
    ASSERT_TRUE(PumpMessagesUntil([&] { return fromWorker.load() != 0; }, 5s));
    worker.join();
    EXPECT_EQ(fromWorker.load(), 100);
    // A null window gives 0.
    EXPECT_EQ(SendMessage(nullptr, WM_USER, 1, 0), 0);
}

TEST_F(MessageWindowTest, TimersRepeatUntilKilledAndDieWithTheirWindow) {
    ASSERT_TRUE(SetTimer(window, 7, 10));
    ASSERT_TRUE(PumpMessagesUntil([&] { return received.size() >= 3; }, 5s));
    for (const auto& message : received) {
        EXPECT_EQ(message.msg, WM_TIMER);
        EXPECT_EQ(message.wParam, 7u);
    }
    EXPECT_TRUE(KillTimer(window, 7));
    EXPECT_FALSE(KillTimer(window, 7));
    const auto count = received.size();
    // The predicate is never true, so this pumps for the full 50 ms. No further `WM_TIMER` may
    // arrive.
    PumpMessagesUntil([] { return false; }, 50ms);
    EXPECT_EQ(received.size(), count);

    ASSERT_TRUE(SetTimer(window, 8, 10));
    // Destroying the window also stops timer 8, so nothing more is recorded.
    DestroyWindow(window);
    PumpMessagesUntil([] { return false; }, 50ms);
    EXPECT_EQ(received.size(), count);
    EXPECT_FALSE(SetTimer(window, 9, 10));
}

TEST_F(MessageWindowTest, MessageLoopRunsUntilQuit) {
    PostMessage(window, WM_USER, 1, 0);
    HWND quitter = CreateMessageWindow([](UINT, WPARAM, LPARAM, bool&) {
        // `RunMessageLoop` returns this code, 3. The earlier post to the fixture's window is
        // served first, so exactly one message is recorded.
        PostQuitMessage(3);
        return LRESULT{0};
    });
    PostMessage(quitter, WM_USER, 0, 0);
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(MessageWindowTest, NestedLoopInAHandlerStillServesLaterPosts) {
    bool innerServed = false;
    HWND inner = CreateMessageWindow([&](UINT, WPARAM, LPARAM, bool&) {
        innerServed = true;
        return LRESULT{0};
    });
    HWND modal = CreateMessageWindow([&](UINT, WPARAM, LPARAM, bool&) {
        // A modal dialog pumps its own loop while the outer dispatch waits.
        PostMessage(inner, WM_USER, 0, 0);
        // This inner pump runs while the outer dispatch of the modal message has not returned, and
        // it must still serve the newer post to `inner`.
        PumpMessagesUntil([&] { return innerServed; }, 2s);
        return LRESULT{0};
    });
    PostMessage(modal, WM_USER, 0, 0);
    ASSERT_TRUE(PumpMessagesUntil([&] { return innerServed; }, 5s));
}

}  // namespace
}  // namespace platform
