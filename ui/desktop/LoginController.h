// Signing in from the window: a click on login asks the login module for its
// account lists (which signs the current account out), the answer opens the
// login window, and a submit sends one login request. The module signs in
// and reports the result, which the main window shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/CallBackInfo.h"
#include "model/UserInfo.h"
#include "ui/desktop/DialogController.h"
#include "ui/desktop/LoginWnd.h"

namespace COMMON {

class CLoginController : public CDialogController {
public:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;

    CLoginController();
    ~CLoginController();
    CLoginController(const CLoginController&) = delete;
    CLoginController& operator=(const CLoginController&) = delete;

    void Init(platform::HWND parentWnd, ferrovane::IEventSource* eventSource,
              platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE resourceType,
              std::string archive);

    // Module event.
    void OnLoginUiNotify(const PayloadPtr& payload);
    // UI events.
    void OnLoginClick(platform::WPARAM, platform::LPARAM);
    void OnLoginWindow1(platform::WPARAM, platform::LPARAM);
    void OnLoginWindow2(platform::WPARAM, platform::LPARAM);
    void OnLoginWindow3(platform::WPARAM, platform::LPARAM);
    void OnLoginWindow4(platform::WPARAM, platform::LPARAM);

    CLoginWnd* LoginWindow() const { return m_loginWnd.get(); }

private:
    void OpenWindow();
    void CloseWindow();
    // The request the window's state asks for, with its login kind; false
    // when nothing is to be sent.
    bool BuildRequest(ferrovane::SSO::CQUserInfo& user, int& kind);

    std::unique_ptr<CLoginWnd> m_loginWnd;
    std::vector<ferrovane::SSO::CQUserInfo> m_remembered;
    std::vector<ferrovane::SSO::CQUserInfo> m_quick;
};

}  // namespace COMMON
