#include "ui/desktop/LoginController.h"

#include <algorithm>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "login/SSOManager.h"
#include "platform/DebugOutput.h"
#include "platform/TextConversion.h"

namespace COMMON {

using namespace ferrovane;

CLoginController::CLoginController() = default;

CLoginController::~CLoginController() { CloseWindow(); }

void CLoginController::Init(platform::HWND parentWnd, IEventSource* eventSource,
                            platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE resourceType,
                            std::string archive) {
    if (!TakeInitArguments("CLoginController", parentWnd, eventSource, baseWnd, resourceType,
                           std::move(archive)))
        return;
    using C = CLoginController;
    eventSource->RegisterModuleHandler(ev::kLoginUiNotify, this, &C::OnLoginUiNotify);
    eventSource->RegisterUIHandler(ui::kLoginClick, this, &C::OnLoginClick);
    eventSource->RegisterUIHandler(ui::kLoginWindow1, this, &C::OnLoginWindow1);
    eventSource->RegisterUIHandler(ui::kLoginWindow2, this, &C::OnLoginWindow2);
    eventSource->RegisterUIHandler(ui::kLoginWindow3, this, &C::OnLoginWindow3);
    eventSource->RegisterUIHandler(ui::kLoginWindow4, this, &C::OnLoginWindow4);
}

void CLoginController::OnLoginClick(platform::WPARAM, platform::LPARAM) {
    if (m_loginWnd) {
        m_loginWnd->BringToFront();
        return;
    }
    // The account request: the module answers with its lists (0x3006).
    CEventHub::Instance().Publish(MakeEvent<ev::kLoginAccountListUpdate>(tagLoginAccountLists{}));
}

void CLoginController::OnLoginUiNotify(const PayloadPtr& payload) {
    const auto* lists = EventValue<ev::kLoginUiNotify>(payload);
    if (!lists) return;
    m_remembered = lists->stored;
    m_quick = lists->signedInElsewhere;
    OpenWindow();
}

void CLoginController::OpenWindow() {
    if (m_loginWnd) return;
    m_loginWnd = std::make_unique<CLoginWnd>(m_baseWnd, m_resourceType, m_archive);
    m_loginWnd->Create(m_parentWnd, "ZELite", skinlib::WS_OVERLAPPEDWINDOW, 0x300, 0, 0, 100, 100);
    m_loginWnd->Fill(m_remembered, m_quick);
    PlaceOverParent(*m_loginWnd);
    m_loginWnd->ShowWindow(true);
}

void CLoginController::CloseWindow() {
    if (!m_loginWnd) return;
    std::unique_ptr<CLoginWnd> window = std::move(m_loginWnd);
    window->DestroyWindow();
}

void CLoginController::OnLoginWindow1(platform::WPARAM, platform::LPARAM) { CloseWindow(); }

void CLoginController::OnLoginWindow2(platform::WPARAM, platform::LPARAM) {}

void CLoginController::OnLoginWindow3(platform::WPARAM, platform::LPARAM) {
    if (m_loginWnd) m_loginWnd->ShowTypedMode();
}

bool CLoginController::BuildRequest(SSO::CQUserInfo& user, int& kind) {
    CLoginWnd& window = *m_loginWnd;
    if (window.GetMode() == CLoginWnd::kModeQuick) {
        const std::wstring chosen = platform::Utf8ToWide(window.SelectedQuickAccount());
        auto match = std::find_if(m_quick.begin(), m_quick.end(),
                                  [&chosen](const auto& quick) { return quick.account == chosen; });
        if (chosen.empty() || match == m_quick.end()) return false;
        user = *match;
        kind = SSO::kLoginQuick;
        return true;
    }
    if (window.GetMode() != CLoginWnd::kModeTyped) return false;
    user.accountValue = platform::Utf8ToWide(window.AccountText());
    if (window.FlagsVisible()) {
        user.rememberPassword = window.RememberPassword();
        user.autoLogin = window.AutoLogin();
    }
    if (window.AccountEdited() || window.PasswordTyped()) {
        // The whole typed password: its length is the password's length.
        user.password = window.TakePassword();
        kind = SSO::kLoginTypedPassword;
    } else {
        kind = SSO::kLoginSavedPassword;
    }
    return true;
}

void CLoginController::OnLoginWindow4(platform::WPARAM, platform::LPARAM) {
    if (!m_loginWnd) return;
    // Without an account the component starts nothing and answers nothing:
    // the window stays for the player to type one.
    if (m_loginWnd->GetMode() == CLoginWnd::kModeTyped && m_loginWnd->AccountText().empty()) {
        platform::OutputDebugString("CLoginController: no account typed");
        return;
    }
    SSO::CQUserInfo user;
    int kind = 0;
    const bool send = BuildRequest(user, kind);
    CloseWindow();
    if (!send) return;
    auto request = MakeEvent<ev::kLoginRequest>(std::move(user));
    request->value1 = kind;
    CEventHub::Instance().Publish(request);
}

}  // namespace COMMON
