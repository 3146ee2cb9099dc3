// The game shared on the local network while the windowed program runs and
// the player's setting says so (reg.db "lan_share", the settings window's
// "在局域网中共享游戏"), as `ferrovane-cli share` shares it on request and by
// the same rules (CLanShare: only files booked complete, local addresses
// only). It starts once the configuration is settled, follows what becomes
// complete and the folder in use, and stops when the setting is switched off
// and when the program exits. The tray's tooltip says so (CDesktopPresence).
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "platform/UiTimer.h"
#include "ui/common/LanGame.h"

namespace Tarsk {

class CDesktopShare : public ferrovane::CValidityMarker {
public:
    CDesktopShare() = default;
    ~CDesktopShare();
    CDesktopShare(const CDesktopShare&) = delete;
    CDesktopShare& operator=(const CDesktopShare&) = delete;

    void Init(ferrovane::IEventSource* eventSource);
    bool Sharing() const { return m_share.Running(); }
    // Where and what it shares while Sharing().
    const ferrovane::CLanShare::Shared& Shared() const { return m_share.Current(); }

private:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;
    void OnSettled(const PayloadPtr&);
    void OnSettingSaved(const PayloadPtr& payload);
    void OnFilesChanged(const PayloadPtr&) { Follow(); }
    void OnAppExitNotify(const PayloadPtr&);
    // Starts, refreshes or stops the share by the setting and the folder.
    void Follow();
    void Stop();

    ferrovane::CLanShare m_share;
    bool m_settled = false;  // the configuration said the player's setting
    bool m_wanted = false;
    bool m_exiting = false;
    std::string m_folder;     // the folder shared
    std::string m_lastError;  // said once to the debug output
    platform::CUiTimer m_tick;
};

}  // namespace Tarsk
