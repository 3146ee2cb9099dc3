// The user actions waiting for the action report: stamped when recorded, sent
// together, dropped only once acknowledged.
#include <gtest/gtest.h>

#include "net/ActionQueue.h"

namespace {

using namespace ferrovane;

CUCAction Action(const char* name) {
    CUCAction action;
    action.button_name = name;
    return action;
}

TEST(ActionQueue, StampedWhenRecorded) {
    const std::time_t started = 1'700'000'000;
    CActionQueue queue(started);
    queue.Add(Action("a"), started + 125, 4096);
    queue.Add(Action("b"), started - 3, 0);  // a clock set back: no negative time
    ASSERT_EQ(queue.Pending(), 2u);
    const auto& actions = queue.Sum().actions;
    EXPECT_EQ(actions[0].event_time, LocalTimeText(started + 125));
    EXPECT_EQ(actions[0].elapse_from_start, "125.");
    EXPECT_DOUBLE_EQ(actions[0].total_download_size, 4096);
    EXPECT_EQ(actions[1].elapse_from_start, "0.");
    const std::string body = queue.Request(started + 200, "127.0.0.1", "/actions");
    EXPECT_EQ(queue.Sum().report_time, LocalTimeText(started + 200));
    EXPECT_NE(body.find("'button_name':'a'"), std::string::npos) << body;
    EXPECT_NE(body.find("'button_name':'b'"), std::string::npos) << body;
}

TEST(ActionQueue, DroppedOnlyWhenAcknowledged) {
    struct Case {
        const char* what;
        int queued;      // before the request
        int addedAfter;  // while it is on its way
        const char* reply;
        std::size_t left;
    };
    const Case cases[] = {
        {"acknowledged", 3, 0, R"({"retcode":0,"message":"ok"})", 0},
        {"newer ones stay", 3, 2, R"({"retcode":0,"message":"ok"})", 2},
        {"refused", 3, 1, R"({"retcode":5,"message":"busy"})", 4},
        {"no answer", 3, 0, "", 3},
        {"not JSON", 2, 0, "<html>", 2},
    };
    for (const Case& c : cases) {
        CActionQueue queue(0);
        for (int i = 0; i < c.queued; ++i) queue.Add(Action("x"), 10, 0);
        const int sent = static_cast<int>(queue.Pending());
        queue.Request(20, "127.0.0.1", "/actions");
        for (int i = 0; i < c.addedAfter; ++i) queue.Add(Action("y"), 30, 0);
        queue.OnReply(c.reply, sent);
        EXPECT_EQ(queue.Pending(), c.left) << c.what;
    }
}

}  // namespace
