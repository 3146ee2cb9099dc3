// The speed both front ends show: a high speed split into a base part and a
// speed-up part (display::SplitSpeed), with a fresh draw from -10 to 9 for
// every refresh, as the window has always shown it. The draw is std::rand,
// seeded from the clock when the front end makes its controller.
#pragma once

#include <cstdint>
#include <functional>

#include "ui/common/DisplayText.h"

namespace ferrovane::display {

class CSpeedDraw {
public:
    // Returns a number from -10 to 9.
    using Draw = std::function<int()>;

    CSpeedDraw();                    // std::rand, seeded now
    explicit CSpeedDraw(Draw draw);  // a fixed sequence (tests)

    // The split of this refresh.
    SpeedSplit Next(std::uint32_t speedKBps);

    static int RandomTerm();  // std::rand() % 20 - 10

private:
    Draw m_draw;
};

}  // namespace ferrovane::display
