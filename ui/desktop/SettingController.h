// Opens and closes the settings window and talks to the bus: a settings
// click asks the configuration module for the user's record (0x320F), the
// answer opens the window, a save sends the edited record back (0x3210).
// At most one window is open; another click brings it forward.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/CallBackInfo.h"
#include "ui/desktop/DialogController.h"
#include "ui/desktop/SettingWnd.h"

namespace COMMON {

class CSettingController : public CDialogController {
public:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;

    CSettingController();
    ~CSettingController();
    CSettingController(const CSettingController&) = delete;
    CSettingController& operator=(const CSettingController&) = delete;

    // parentWindow: the main window; baseWindow: where the window's UI
    // events go. Logs and does nothing when one of the three is missing.
    void Init(platform::HWND parentWindow, ferrovane::IEventSource* eventSource,
              platform::HWND baseWindow, skinlib::UILIB_RESOURCETYPE resourceType,
              const std::string& archive);
    CSettingWnd* Window() const { return m_window.get(); }

    void OnSettingClick(platform::WPARAM, platform::LPARAM);
    void OnSettingRequest(const PayloadPtr& payload);
    void OnSettingWindowLeave(platform::WPARAM, platform::LPARAM);
    void OnSettingWindowSave(platform::WPARAM, platform::LPARAM);

private:
    void CloseWindow();

    std::unique_ptr<CSettingWnd> m_window;
};

}  // namespace COMMON
