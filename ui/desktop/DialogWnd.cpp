#include "ui/desktop/DialogWnd.h"

#include "platform/MessageWindow.h"

namespace COMMON {

CDialogWnd::CDialogWnd(platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE type,
                       std::string archive, std::string skinFolder, platform::UINT closeMessage)
    : m_baseWnd(baseWnd),
      m_resourceType(type),
      m_archive(std::move(archive)),
      m_skinFolder(std::move(skinFolder)),
      m_closeMessage(closeMessage) {}

void CDialogWnd::BringToFront() {
    SendMessage(skinlib::WM_SYSCOMMAND, skinlib::SC_RESTORE, 0);
    ShowWindow(true);
}

void CDialogWnd::Post(platform::UINT message) { platform::PostMessage(m_baseWnd, message, 0, 0); }

// The controller closes and destroys the dialog.
platform::LRESULT CDialogWnd::OnClose(skinlib::UINT, platform::WPARAM, platform::LPARAM,
                                      bool& handled) {
    Post(m_closeMessage);
    handled = true;
    return 0;
}

}  // namespace COMMON
