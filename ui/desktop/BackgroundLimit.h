// What the window says after the background: the exit dialog's "后台继续下载"
// set a download limit for the background, and that limit stays the
// player's (the configuration stores it as the user's setting). When the
// window comes back while it is in force, the bottom line says why the
// download is slow, "后台模式限速 100KB/S", beside "恢复全速", which lifts it
// with one click: the settings record without the background's limits, as
// the settings window sends it.
#pragma once

#include <memory>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "platform/UiTimer.h"

namespace Tarsk {

class CMainFrmController;
class CMainfrmWnd;

class CBackgroundLimit : public ferrovane::CValidityMarker {
public:
    CBackgroundLimit() = default;
    ~CBackgroundLimit() = default;
    CBackgroundLimit(const CBackgroundLimit&) = delete;
    CBackgroundLimit& operator=(const CBackgroundLimit&) = delete;

    void Init(ferrovane::IEventSource* eventSource, const CMainFrmController* controller,
              CMainfrmWnd* window);
    // The line is shown (the probe's word).
    bool Shown() const { return m_shown; }

private:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;
    void OnExitDialogResult(const PayloadPtr& payload);
    void OnActivateInstance(const PayloadPtr&) { CameBack(); }
    void OnShowMainWindow(platform::WPARAM, platform::LPARAM) { CameBack(); }
    void OnFullSpeedClick(platform::WPARAM, platform::LPARAM);
    void CameBack();
    // Shown while the background's limit is the one in force and the
    // window shows a download (running or paused).
    void Update();

    const CMainFrmController* m_controller = nullptr;
    CMainfrmWnd* m_window = nullptr;
    int m_backgroundSpeed = 0;  // KB/s the exit dialog set, 0: none
    bool m_cameBack = false;    // the window was shown again since
    bool m_shown = false;
    platform::CUiTimer m_tick;
};

}  // namespace Tarsk
