#include "ui/desktop/ScheduleNote.h"

#include <ctime>

#include "core/EventIds.h"
#include "core/Events.h"
#include "net/SpeedSchedule.h"
#include "ui/common/ConfigState.h"
#include "ui/common/DisplayText.h"
#include "ui/desktop/MainFrmController.h"
#include "ui/desktop/MainfrmWnd.h"

namespace Tarsk {

using namespace ferrovane;
using display::ShownState;

namespace {
constexpr const char* kNoteName = "schedulenote";
}

void CScheduleNote::Init(IEventSource* eventSource, const CMainFrmController* controller,
                         CMainfrmWnd* window) {
    m_controller = controller;
    m_window = window;
    using C = CScheduleNote;
    eventSource->RegisterModuleHandler(ev::kDownloadSetSpeed, this, &C::OnLimitApplied);
    eventSource->RegisterModuleHandler(ev::kSettingSaved, this, &C::OnSettingSaved);
    m_tick.Start(1, [this] {
        Update();
        return true;
    });
}

// A limit of 0 (the accelerated line closing) changes nothing.
void CScheduleNote::OnLimitApplied(const PayloadPtr& payload) {
    const auto* limit = EventValue<ev::kDownloadSetSpeed>(payload);
    if (!limit || *limit == 0) return;
    m_limit = static_cast<unsigned>(*limit);
    Update();
}

// The record as saved: reg.db is written after.
void CScheduleNote::OnSettingSaved(const PayloadPtr& payload) {
    if (const auto* setting = EventValue<ev::kSettingSaved>(payload))
        m_saved = setting->speed_schedule;
    Update();
}

void CScheduleNote::Update() {
    if (!m_window || !m_controller) return;
    std::string text;
    const ShownState shown = m_controller->Shown();
    if (ConfigRunning() && (shown == ShownState::Start || shown == ShownState::Continue ||
                            shown == ShownState::Downloading)) {
        const std::string schedule = m_saved.value_or(ConfigUserSetting().speed_schedule);
        text = display::ScheduleNoteText(schedule, LocalSecondOfDay(std::time(nullptr)), m_limit);
    }
    if (!text.empty() && text != m_text) m_window->SetControlText(kNoteName, text);
    m_text = text;
    const bool show = !text.empty();
    if (show == m_shown) return;
    m_shown = show;
    m_window->ShowControl(kNoteName, show);
}

}  // namespace Tarsk
