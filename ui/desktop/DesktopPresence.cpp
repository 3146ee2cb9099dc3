#include "ui/desktop/DesktopPresence.h"

#include <cstdio>

#include "config/ConfigFacade.h"
#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "ui/common/DisplayText.h"
#include "ui/common/LanGame.h"
#include "ui/desktop/BackgroundWindow.h"
#include "ui/desktop/DesktopTexts.h"
#include "ui/desktop/MainFrmController.h"
#include "ui/desktop/MainfrmWnd.h"
#include "ui/desktop/NotifyIcon.h"

namespace Tarsk {

using namespace ferrovane;
using display::ShownState;

CDesktopPresence::~CDesktopPresence() {
    if (m_idle) g_source_remove(m_idle);
}

void CDesktopPresence::Init(IEventSource* eventSource, CMainFrmController* controller,
                            CMainfrmWnd* window, COMMON::CNotifyIcon* icon) {
    m_controller = controller;
    m_window = window;
    m_icon = icon;
    // Activating a notification brings the window back as a second start does.
    m_notifier = std::make_unique<COMMON::CDesktopNotifier>([](const std::string& token) {
        CEventHub::Instance().PostToUI(MakeEvent<ev::kActivateInstance>(token));
    });
    m_inhibitor = std::make_unique<COMMON::CSleepInhibitor>();
    using C = CDesktopPresence;
    eventSource->RegisterModuleHandler(ev::kStatisticLoaded, this, &C::OnStatistic);
    eventSource->RegisterModuleHandler(ev::kAppExitNotify, this, &C::OnAppExitNotify);
    for (auto id : {ev::kTaskStatisticUpdate, ev::kDownloadStateInit, ev::kDownloadVerifyProgress,
                    ev::kDownloadTaskSuccess, ev::kRegCommonSettingUpdate})
        eventSource->RegisterModuleHandler(id, this, &C::OnModuleEvent);
    for (auto id : {ui::kDownloadClick, ui::kPauseClick, ui::kContinueClick, ui::kDownloadFail,
                    ui::kDownloadTaskError, ui::kCloseClick, ui::kShowMainWindow})
        eventSource->RegisterUIHandler(id, this, &C::OnUiEvent);
    m_tick.Start(1, [this] {
        Update();
        return true;
    });
}

void CDesktopPresence::OnStatistic(const PayloadPtr& payload) {
    if (const auto* statistic = EventValue<ev::kStatisticLoaded>(payload))
        m_perMille =
            display::ProgressOf(display::UpdateProgressView(*statistic, ConfigUpdateBase())).bytes;
    Soon();
}

// Quitting gives the inhibition back before the modules stop.
void CDesktopPresence::OnAppExitNotify(const PayloadPtr&) {
    m_exiting = true;
    if (m_inhibitor) m_inhibitor->Set(false);
}

void CDesktopPresence::Soon() {
    if (!m_idle) m_idle = g_idle_add(OnIdle, this);
}

gboolean CDesktopPresence::OnIdle(gpointer self) {
    auto* presence = static_cast<CDesktopPresence*>(self);
    presence->m_idle = 0;
    presence->Update();
    return G_SOURCE_REMOVE;
}

// Neither the main window nor one of the program's boxes has the keyboard.
bool CDesktopPresence::WindowOutOfSight() const { return !ProgramInSight(); }

std::string CDesktopPresence::TrayStatus(ShownState shown) const {
    char percent[32] = "";
    if (m_perMille >= 0)
        std::snprintf(percent, sizeof percent, "%d.%d%%", m_perMille / 10, m_perMille % 10);
    std::string line;
    switch (shown) {
        case ShownState::Downloading:
            line = platform::TrFormat(text::kTrayDownloading, percent);
            break;
        case ShownState::Paused:
            line = platform::TrFormat(text::kTrayPaused, percent);
            break;
        case ShownState::Verifying:
            return platform::Tr(text::kTrayVerifying);
        case ShownState::Complete:
            return platform::Tr(text::kTrayComplete);
        case ShownState::Error:
            return platform::Tr(text::kTrayFailed);
        default:
            return {};
    }
    std::string status = line;
    while (!status.empty() && status.back() == ' ') status.pop_back();
    return status;
}

void CDesktopPresence::Update() {
    if (!m_controller || m_exiting) return;
    const ShownState shown = m_controller->Shown();
    // Checking a file that just came in is part of the download.
    m_inhibitor->Set(shown == ShownState::Downloading || shown == ShownState::Verifying);
    if (m_icon) {
        std::string status = TrayStatus(shown);
        if (m_sharing && m_sharing()) {
            if (!status.empty()) status.push_back('\n');
            status.append(platform::Tr(kSharingTrayText));
        }
        m_icon->SetStatus(status);
    }
    // The end of this run's download, not a folder found complete at start.
    const bool fromActivity =
        m_known && (m_last == ShownState::Downloading || m_last == ShownState::Verifying ||
                    m_last == ShownState::Paused);
    const bool cameNow = fromActivity && shown != m_last;
    m_known = true;
    m_last = shown;
    if (!cameNow || !WindowOutOfSight()) return;
    if (shown == ShownState::Complete)
        m_notifier->Notify(platform::Tr(text::kNotifyCompleteSummary),
                           platform::Tr(text::kNotifyCompleteBody));
    else if (shown == ShownState::Error)
        m_notifier->Notify(platform::Tr(text::kNotifyFailedSummary),
                           platform::Tr(text::kNotifyFailedBody));
}

}  // namespace Tarsk
