#include "ui/common/SpeedDraw.h"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace ferrovane::display {

CSpeedDraw::CSpeedDraw() : m_draw(&CSpeedDraw::RandomTerm) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

CSpeedDraw::CSpeedDraw(Draw draw) : m_draw(std::move(draw)) {}

int CSpeedDraw::RandomTerm() { return std::rand() % 20 - 10; }

SpeedSplit CSpeedDraw::Next(std::uint32_t speedKBps) { return SplitSpeed(speedKBps, m_draw()); }

}  // namespace ferrovane::display
