#include "ui/desktop/BackgroundLimit.h"

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "platform/Translation.h"
#include "ui/common/ConfigState.h"
#include "ui/desktop/DesktopTexts.h"
#include "ui/desktop/MainFrmController.h"
#include "ui/desktop/MainfrmWnd.h"

namespace Tarsk {

using namespace ferrovane;
using display::ShownState;

void CBackgroundLimit::Init(IEventSource* eventSource, const CMainFrmController* controller,
                            CMainfrmWnd* window) {
    m_controller = controller;
    m_window = window;
    using C = CBackgroundLimit;
    eventSource->RegisterModuleHandler(ev::kExitDialogResult, this, &C::OnExitDialogResult);
    eventSource->RegisterModuleHandler(ev::kActivateInstance, this, &C::OnActivateInstance);
    eventSource->RegisterUIHandler(ui::kShowMainWindow, this, &C::OnShowMainWindow);
    eventSource->RegisterUIHandler(ui::kFullSpeedClick, this, &C::OnFullSpeedClick);
    // The state shown and the stored limit change by many ways: looked at
    // once a second.
    m_tick.Start(1, [this] {
        Update();
        return true;
    });
}

void CBackgroundLimit::OnExitDialogResult(const PayloadPtr& payload) {
    if (!payload || payload->value1 <= 0) return;
    m_backgroundSpeed = static_cast<int>(payload->value1);
    m_cameBack = false;
    Update();
}

void CBackgroundLimit::CameBack() {
    if (m_backgroundSpeed > 0) m_cameBack = true;
    Update();
}

void CBackgroundLimit::OnFullSpeedClick(platform::WPARAM, platform::LPARAM) {
    tagRegSetting setting = ConfigUserSetting();
    setting.download_limit = false;
    setting.download_speed = 0;
    setting.upload_limit = false;
    setting.upload_speed = 0;
    auto saved = MakeEvent<ev::kSettingSaved>(std::move(setting));
    CEventHub::Instance().Publish(saved);
    CEventHub::Instance().PostToUI(saved);
    m_backgroundSpeed = 0;
    m_cameBack = false;
    Update();
}

void CBackgroundLimit::Update() {
    if (!m_window || !m_controller) return;
    bool inForce = false;
    if (m_backgroundSpeed > 0 && m_cameBack && ConfigRunning()) {
        const tagRegSetting setting = ConfigUserSetting();
        inForce = setting.download_limit && setting.download_speed == m_backgroundSpeed;
    }
    const ShownState shown = m_controller->Shown();
    const bool show = inForce && (shown == ShownState::Downloading || shown == ShownState::Paused);
    if (show)
        m_window->SetControlText("limitnote",
                                 platform::TrFormat(text::kBackgroundLimitNote, m_backgroundSpeed));
    if (show == m_shown) return;
    m_shown = show;
    m_window->ShowControl("limitnote", show);
    m_window->ShowControl("fullspeed", show);
}

}  // namespace Tarsk
