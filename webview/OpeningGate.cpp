#include "webview/OpeningGate.h"

#include <utility>

namespace ferrovane::web {

void COpeningGate::Pressed(Clock::time_point at) { m_unusedUntil = at + kPressLasts; }

void COpeningGate::Released(Clock::time_point at) {
    if (m_unusedUntil && *m_unusedUntil < at + kPressLasts) m_unusedUntil = at + kPressLasts;
}

bool COpeningGate::TakeOpening(Clock::time_point at) {
    const std::optional<Clock::time_point> press = std::exchange(m_unusedUntil, std::nullopt);
    if (!press || at > *press) return false;
    if (m_lastOpening && at - *m_lastOpening < kMinimumGap) return false;
    m_lastOpening = at;
    return true;
}

}  // namespace ferrovane::web
