// The speed both front ends show: each refresh splits the speed with a fresh
// draw from -10 to 9.
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/common/SpeedDraw.h"

namespace {

using ferrovane::display::CSpeedDraw;

TEST(SpeedDraw, EachRefreshTakesTheNextDraw) {
    struct Case {
        std::uint32_t speed;
        int draw;
        std::uint32_t base;
        std::uint32_t extra;
    };
    const Case cases[] = {
        {300, -10, 300, 0},  // up to 400 KB/s there is no speed-up part
        {1000, -10, 410, 590}, {1000, 0, 400, 600}, {1000, 9, 391, 609},
        {405, -10, 0, 405},  // the wrapped difference: all of it shown as speed-up
    };
    std::size_t next = 0;
    CSpeedDraw speed([&] { return cases[next].draw; });
    for (; next < std::size(cases); ++next) {
        const auto split = speed.Next(cases[next].speed);
        EXPECT_EQ(split.base, cases[next].base) << cases[next].speed << " " << cases[next].draw;
        EXPECT_EQ(split.extra, cases[next].extra) << cases[next].speed << " " << cases[next].draw;
    }
}

TEST(SpeedDraw, TheRandomDrawStaysInItsRange) {
    CSpeedDraw speed;
    for (int i = 0; i < 2000; ++i) {
        const int term = CSpeedDraw::RandomTerm();
        ASSERT_GE(term, -10);
        ASSERT_LE(term, 9);
        const auto split = speed.Next(5000);
        ASSERT_EQ(split.base + split.extra, 5000u);
        ASSERT_GE(split.base, 391u);
        ASSERT_LE(split.base, 410u);
    }
}

}  // namespace
