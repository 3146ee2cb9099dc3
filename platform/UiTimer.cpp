#include "platform/UiTimer.h"

#include <glib.h>

#include <utility>

namespace platform {

void CUiTimer::Start(unsigned seconds, std::function<bool()> tick) {
    Stop();
    m_tick = std::move(tick);
    m_source = g_timeout_add_seconds(seconds, &CUiTimer::OnTick, this);
}

void CUiTimer::Start(std::chrono::milliseconds interval, std::function<bool()> tick) {
    Stop();
    m_tick = std::move(tick);
    m_source = g_timeout_add(static_cast<guint>(interval.count()), &CUiTimer::OnTick, this);
}

void CUiTimer::Once(unsigned seconds, std::function<void()> work) {
    Start(seconds, [work = std::move(work)] {
        work();
        return false;
    });
}

void CUiTimer::Stop() {
    if (m_source != 0) g_source_remove(m_source);
    m_source = 0;
}

int CUiTimer::OnTick(void* self) {
    auto& timer = *static_cast<CUiTimer*>(self);
    const unsigned source = timer.m_source;
    // The tick may restart the timer: then this source has been removed and
    // another one runs; returning "remove" for this one leaves that alone.
    auto tick = std::move(timer.m_tick);
    const bool again = tick();
    if (timer.m_source != source) return G_SOURCE_REMOVE;
    if (!again) {
        timer.m_source = 0;
        return G_SOURCE_REMOVE;
    }
    timer.m_tick = std::move(tick);
    return G_SOURCE_CONTINUE;
}

}  // namespace platform
