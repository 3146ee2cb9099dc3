#include "ui/desktop/DesktopShare.h"

#include <string>

#include "core/EventIds.h"
#include "core/Events.h"
#include "model/RegSetting.h"
#include "platform/DebugOutput.h"
#include "ui/common/ConfigState.h"

namespace Tarsk {

using namespace ferrovane;

namespace {
// Files booked complete, or booked again for a repair, change by many ways
// (a download, a check, a move): looked at this often besides the events.
constexpr unsigned kFollowSeconds = 2;
}  // namespace

CDesktopShare::~CDesktopShare() {
    m_tick.Stop();
    m_share.Stop();
}

void CDesktopShare::Init(IEventSource* eventSource) {
    using C = CDesktopShare;
    eventSource->RegisterModuleHandler(ev::kRegCommonSettingUpdate, this, &C::OnSettled);
    eventSource->RegisterModuleHandler(ev::kSettingSaved, this, &C::OnSettingSaved);
    eventSource->RegisterModuleHandler(ev::kDownloadTaskSuccess, this, &C::OnFilesChanged);
    eventSource->RegisterModuleHandler(ev::kAppExitNotify, this, &C::OnAppExitNotify);
    m_tick.Start(kFollowSeconds, [this] {
        Follow();
        return true;
    });
}

// The player's record is read once the configuration owns its folder.
void CDesktopShare::OnSettled(const PayloadPtr&) {
    if (!m_settled && ConfigRunning()) {
        m_settled = true;
        m_wanted = ConfigUserSetting().lan_share;
    }
    Follow();
}

// The window's save: the record as saved (reg.db is written after).
void CDesktopShare::OnSettingSaved(const PayloadPtr& payload) {
    const auto* setting = EventValue<ev::kSettingSaved>(payload);
    if (!setting) return;
    m_settled = true;
    m_wanted = setting->lan_share;
    Follow();
}

void CDesktopShare::OnAppExitNotify(const PayloadPtr&) {
    m_exiting = true;
    Stop();
}

void CDesktopShare::Stop() {
    if (!m_share.Running()) return;
    m_share.Stop();
    platform::OutputDebugString("share: stopped");
}

void CDesktopShare::Follow() {
    if (!m_wanted || m_exiting || !ConfigRunning()) {
        Stop();
        return;
    }
    const std::string folder = ConfigDownloadFolder();
    // Another folder or another version of the game: shared afresh.
    if (m_share.Running() && folder == m_folder && m_share.Refresh()) return;
    Stop();
    std::string error;
    const auto shared = m_share.Start(error);
    if (!shared) {
        // Nothing complete yet, mostly: said once, tried again as files complete.
        if (error != m_lastError) platform::OutputDebugString("share: not started");
        m_lastError = error;
        return;
    }
    m_lastError.clear();
    m_folder = folder;
    platform::OutputDebugString("share: " + std::to_string(shared->files) + " files on port " +
                                std::to_string(shared->port));
}

}  // namespace Tarsk
