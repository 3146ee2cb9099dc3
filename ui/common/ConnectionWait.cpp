#include "ui/common/ConnectionWait.h"

#include <algorithm>

namespace ferrovane::display {

void CConnectionWait::Start(std::int64_t nowMs) {
    m_running = true;
    m_failed = false;
    m_lastNewBytesMs = nowMs;
}

void CConnectionWait::Stop() {
    m_running = false;
    m_failed = false;
}

void CConnectionWait::OnRetriedFailure(std::int64_t nowMs) {
    if (!m_running) return;
    if (!m_failed) m_waitStartMs = std::min(nowMs, m_lastNewBytesMs + kStallMs);
    m_failed = true;
}

void CConnectionWait::OnProgress(std::uint64_t progress, std::int64_t nowMs) {
    if (progress <= m_best) return;
    m_best = progress;
    m_lastNewBytesMs = nowMs;
    m_failed = false;
}

bool CConnectionWait::Waiting(std::int64_t nowMs) const {
    return m_running && (m_failed || nowMs - m_lastNewBytesMs >= kStallMs);
}

std::string CConnectionWait::Text(std::int64_t nowMs) const {
    const std::int64_t since = m_failed ? m_waitStartMs : m_lastNewBytesMs;
    const std::int64_t seconds = std::max<std::int64_t>(0, (nowMs - since) / 1000);
    return std::string(platform::Tr(kRetryingConnection)) +
           platform::TrFormat("（已等待 %lld 秒）", static_cast<long long>(seconds));
}

}  // namespace ferrovane::display
