// The exit dialog's background speed as typed: a number of KB/s, clamped to
// 1 … 1024; text that is no number gives 1.
#include <gtest/gtest.h>

#include "ui/desktop/ExitWnd.h"

namespace {

TEST(ExitDialogSpeed, TypedTextBecomesASpeedBetween1And1024) {
    struct Case {
        const char* typed;
        int speed;
    };
    const Case cases[] = {
        {"100", 100},
        {"64", 64},
        {"1", 1},
        {"1024", 1024},
        {"5000", 1024},
        {"0", 1},
        {"-5", 1},
        {"", 1},
        {"abc", 1},
        {"0x40", 64},
        {"010", 8},
        {"12abc", 12},
        {" 77", 77},
        {"99999999999999999999999", 1024},
        {"-99999999999999999999999", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(COMMON::CExitWnd::ParseSpeed(c.typed), c.speed) << '"' << c.typed << '"';
}

}  // namespace
