// When a running download counts as waiting for its server.
#include <gtest/gtest.h>

#include "ui/common/ConnectionWait.h"

namespace {

using ferrovane::display::CConnectionWait;

TEST(ConnectionWait, FailuresAndStallsStartAWaitNewBytesEndIt) {
    CConnectionWait wait;
    EXPECT_FALSE(wait.Waiting(100000)) << "nothing runs";
    wait.Start(0);
    wait.OnProgress(1000, 1000);
    EXPECT_FALSE(wait.Waiting(1000 + CConnectionWait::kStallMs - 1));
    EXPECT_TRUE(wait.Waiting(1000 + CConnectionWait::kStallMs)) << "no byte for a while";
    wait.OnProgress(1000, 7000);  // the same bytes again (a restarted attempt)
    EXPECT_TRUE(wait.Waiting(7000));
    wait.OnProgress(2000, 8000);
    EXPECT_FALSE(wait.Waiting(8000)) << "new bytes";

    wait.OnRetriedFailure(9000);
    EXPECT_TRUE(wait.Waiting(9000)) << "the engine gave up an attempt";
    EXPECT_EQ(wait.Text(12500), "正在重试连接…（已等待 3 秒）");
    wait.Stop();
    EXPECT_FALSE(wait.Waiting(20000)) << "paused";
    wait.Start(30000);
    EXPECT_FALSE(wait.Waiting(30000)) << "a fresh start forgets the failure";
}

}  // namespace
