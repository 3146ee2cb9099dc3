#include "ui/cli/CliControllerMgr.h"

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "platform/DebugOutput.h"

namespace ferrovane::cli {

CCliControllerMgr::CCliControllerMgr(Tarsk::CBaseWnd& baseWindow, CTerminalView& view,
                                     CCliMainController::YesNoPrompt prompt)
    : m_baseWindow(baseWindow), m_main(view, std::move(prompt)) {
    m_downloadWindow.SetEventWindow(baseWindow.GetHWND());
    baseWindow.RegisterModuleHandler(ev::kAppExitNotify, this, &CCliControllerMgr::OnAppExitNotify);
    baseWindow.RegisterUIHandler(ui::kUiStart, this, &CCliControllerMgr::OnUiStart);
}

void CCliControllerMgr::OnUiStart(platform::WPARAM, platform::LPARAM) {
    if (!m_initialised) {
        m_main.Init(&m_baseWindow, &m_downloadWindow);
        m_download.SetMessagePresenter(&m_main);
        m_download.SetHelperSource(&m_helpers);
        m_main.SetBytesFromLan([this] { return m_download.BytesFromHelpers(); });
        m_download.Init(&m_downloadWindow, &m_baseWindow);
        m_initialised = true;
    }
    CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));
}

void CCliControllerMgr::OnAppExitNotify(const PayloadPtr&) {
    // The controller manager's debug line, the same in every front end.
    platform::OutputDebugString("CUIControllerMgr::OnAppExitNotify");
    platform::PostQuitMessage(0);
}

}  // namespace ferrovane::cli
