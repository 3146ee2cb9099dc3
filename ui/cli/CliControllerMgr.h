// The terminal's controller manager: it owns the download window and the
// controllers, initialises them when the UI starts, announces UiReady, and
// ends the message loop on the application exit.
#pragma once

#include <memory>

#include "core/BaseWnd.h"
#include "download/DownloadController.h"
#include "download/DownloadWnd.h"
#include "ui/cli/CliMainController.h"
#include "ui/common/LanGame.h"

namespace ferrovane::cli {

class CCliControllerMgr : public CValidityMarker {
public:
    CCliControllerMgr(Tarsk::CBaseWnd& baseWindow, CTerminalView& view,
                      CCliMainController::YesNoPrompt prompt);

    CCliMainController& Main() { return m_main; }
    COMMON::CDownloadController& Download() { return m_download; }
    CLanHelpers& Helpers() { return m_helpers; }

    void OnUiStart(platform::WPARAM, platform::LPARAM);
    void OnAppExitNotify(const PayloadPtr& payload);

private:
    Tarsk::CBaseWnd& m_baseWindow;
    COMMON::CDownloadWnd m_downloadWindow;
    CCliMainController m_main;
    CLanHelpers m_helpers;
    COMMON::CDownloadController m_download;
    bool m_initialised = false;
};

}  // namespace ferrovane::cli
