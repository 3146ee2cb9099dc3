#include "ui/desktop/ExitWnd.h"

#include <algorithm>

#include "core/EventIds.h"
#include "platform/DebugOutput.h"
#include "ui/common/SettingRules.h"

namespace COMMON {

using namespace ferrovane;

CExitWnd::CExitWnd(platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE type, std::string archive)
    : CDialogWnd(baseWnd, type, std::move(archive), "exit", ui::kExitWindow1) {}

platform::LRESULT CExitWnd::OnCreate(skinlib::UINT msg, platform::WPARAM wParam,
                                     platform::LPARAM lParam, bool& handled) {
    const platform::LRESULT result = WindowImplBase::OnCreate(msg, wParam, lParam, handled);
    m_speed = m_pm.FindControl("downspeed");
    m_quitDirect = dynamic_cast<skinlib::COptionUI*>(m_pm.FindControl("quitdirect"));
    m_autoBoot = dynamic_cast<skinlib::CCheckBoxUI*>(m_pm.FindControl("autoboot"));
    if (m_speed) m_speed->SetText(std::to_string(kDefaultSpeed));
    return result;
}

// Closed by the desktop (a window manager's close): the same as cancel, so
// the controller forgets the dialog.
void CExitWnd::Notify(skinlib::TNotifyUI& msg) {
    if (msg.sType == "click") {
        if (msg.senderName == "close" || msg.senderName == "cancel") Post(ui::kExitWindow1);
        if (msg.senderName == "confirm") Post(ui::kExitWindow2);
    } else if (msg.sType == "textchanged" && msg.senderName == "downspeed" && msg.pSender) {
        platform::OutputDebugString("\r\n set speed " + msg.pSender->GetText() + "\r\n");
    }
}

int CExitWnd::ParseSpeed(const std::string& text) {
    // Text that is no number reads as 0, which the bounds make 1.
    return std::clamp(ParseSettingNumber(text), kMinSpeed, kMaxSpeed);
}

int CExitWnd::BackgroundSpeed() const {
    return m_speed ? ParseSpeed(m_speed->GetText()) : kDefaultSpeed;
}

bool CExitWnd::AutoBoot() const { return m_autoBoot && m_autoBoot->GetCheck(); }

bool CExitWnd::QuitDirect() const { return m_quitDirect && m_quitDirect->IsSelected(); }

}  // namespace COMMON
