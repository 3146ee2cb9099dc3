#include "ui/desktop/LoginWnd.h"

#include "core/EventIds.h"
#include "platform/DebugOutput.h"
#include "platform/TextConversion.h"

namespace COMMON {

using namespace ferrovane;

namespace {
constexpr const char* kTypedControls[] = {"uin", "pwd", "euin", "epwd", "rempwd", "autologin"};
}

CLoginWnd::CLoginWnd(platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE type, std::string archive)
    : CDialogWnd(baseWnd, type, std::move(archive), "login", ui::kLoginWindow1) {}

platform::LRESULT CLoginWnd::OnCreate(skinlib::UINT msg, platform::WPARAM wParam,
                                      platform::LPARAM lParam, bool& handled) {
    const platform::LRESULT result = WindowImplBase::OnCreate(msg, wParam, lParam, handled);
    m_quickList = dynamic_cast<skinlib::CListUI*>(m_pm.FindControl("pvalist"));
    Post(ui::kLoginWindow2);
    return result;
}

// The secure edit is the skin's SafeEdit control; a skin without one leaves
// the window without a password field (a typed login then sends none).
void CLoginWnd::InitWindow() {
    for (const auto& control : m_pm.Controls()) {
        if (auto* edit = dynamic_cast<skinlib::CSafeEditUI*>(control.get())) {
            m_safeEdit = edit;
            break;
        }
    }
    if (!m_safeEdit) {
        platform::OutputDebugString("CLoginWnd::InitWindow: the skin has no secure edit");
        return;
    }
    m_safeEdit->SetSink(this);
    m_safeEdit->SetVisible(false);
}

void CLoginWnd::Notify(skinlib::TNotifyUI& msg) {
    if (m_filling) return;
    if (msg.sType == "click") {
        if (msg.senderName == "close") Post(ui::kLoginWindow1);
        if (msg.senderName == "logon") Post(ui::kLoginWindow4);
        if (msg.senderName == "selacc") Post(ui::kLoginWindow3);
    } else if (msg.sType == "selectchanged") {
        // Log in by itself only with a remembered password.
        if (msg.senderName == "rempwd" && !IsChecked("rempwd")) SetCheck("autologin", false);
        if (msg.senderName == "autologin" && IsChecked("autologin")) SetCheck("rempwd", true);
    } else if (msg.sType == "textchanged" && msg.senderName == "euin") {
        m_accountEdited = true;
        if (m_safeEdit) m_safeEdit->Clear();
    }
}

void CLoginWnd::OnSafeEditNotify(int code) {
    switch (code) {
        case skinlib::kSafeEditChange:
            if (m_filledFromRemembered) m_accountEdited = true;
            platform::OutputDebugString("On Change!\n");
            break;
        case skinlib::kSafeEditSetFocus:
            platform::OutputDebugString("On SetFocus!\n");
            break;
        case skinlib::kSafeEditKillFocus:
            platform::OutputDebugString("On KillFocus!\n");
            break;
        case skinlib::kSafeEditEnter:
            platform::OutputDebugString("On OnEnter!\n");
            break;
        case skinlib::kSafeEditTab:
            platform::OutputDebugString("On OnTable!\n");
            break;
        case skinlib::kSafeEditCapsLock:
            platform::OutputDebugString("On OnCaptical!\n");
            break;
        default:
            break;
    }
}

void CLoginWnd::SetCheck(const char* name, bool check) {
    if (auto* box = dynamic_cast<skinlib::COptionUI*>(m_pm.FindControl(name))) box->Selected(check);
}

bool CLoginWnd::IsChecked(const char* name) const {
    auto* box = dynamic_cast<skinlib::COptionUI*>(m_pm.FindControl(name));
    return box && box->IsSelected();
}

void CLoginWnd::ShowTypedControls(bool show) {
    for (const char* name : kTypedControls)
        if (auto* control = m_pm.FindControl(name)) control->SetVisible(show);
}

// Over the `epwd` placeholder, at its place and size; the placeholder hides.
void CLoginWnd::PlaceSecureEdit() {
    auto* placeholder = m_pm.FindControl("epwd");
    if (!m_safeEdit || !placeholder) return;
    m_safeEdit->SetPos(placeholder->GetPos());
    m_safeEdit->SetVisible(true);
    placeholder->SetVisible(false);
}

void CLoginWnd::Fill(const std::vector<SSO::CQUserInfo>& remembered,
                     const std::vector<SSO::CQUserInfo>& quick) {
    m_filling = true;
    if (!remembered.empty()) {
        const SSO::CQUserInfo& first = remembered.front();
        if (first.rememberPassword) {
            const std::wstring& account =
                first.accountValue.empty() ? first.account : first.accountValue;
            if (auto* edit = m_pm.FindControl("euin")) edit->SetText(platform::WideToUtf8(account));
            if (m_safeEdit) m_safeEdit->Prefill();
        }
        SetCheck("rempwd", first.rememberPassword);
        SetCheck("autologin", first.autoLogin);
        m_filledFromRemembered = true;
    }
    if (m_quickList) {
        m_quickList->RemoveAll();
        for (const auto& user : quick)
            m_quickList->AddRow(platform::WideToUtf8(user.account), kRowHeight);
        m_quickList->SelectItem(0);
    }
    if (!quick.empty()) {
        ShowTypedControls(false);
        if (auto* select = m_pm.FindControl("selacc")) select->SetVisible(true);
        if (m_safeEdit) m_safeEdit->SetVisible(false);
        m_mode = kModeQuick;
    } else {
        ShowTypedControls(true);
        if (auto* select = m_pm.FindControl("selacc")) select->SetVisible(false);
        if (auto* hint = m_pm.FindControl("hint")) hint->SetVisible(false);
        if (m_quickList) m_quickList->SetVisible(false);
        PlaceSecureEdit();
        m_mode = kModeTyped;
    }
    m_filling = false;
}

void CLoginWnd::ShowTypedMode() {
    ShowTypedControls(true);
    for (const char* name : {"hint", "pvalist", "selacc"})
        if (auto* control = m_pm.FindControl(name)) control->SetVisible(false);
    PlaceSecureEdit();
    m_mode = kModeTyped;
}

std::string CLoginWnd::AccountText() const {
    auto* edit = m_pm.FindControl("euin");
    return edit ? edit->GetText() : std::string();
}

bool CLoginWnd::FlagsVisible() const {
    auto* remember = m_pm.FindControl("rempwd");
    auto* automatic = m_pm.FindControl("autologin");
    return remember && automatic && remember->IsVisible() && automatic->IsVisible();
}

bool CLoginWnd::RememberPassword() const { return IsChecked("rempwd"); }

bool CLoginWnd::AutoLogin() const { return IsChecked("autologin"); }

std::string CLoginWnd::SelectedQuickAccount() const {
    return m_quickList ? m_quickList->GetRowText(m_quickList->GetCurSel()) : std::string();
}

SecretBytes CLoginWnd::TakePassword() {
    SecretBytes password;
    if (m_safeEdit)
        m_safeEdit->TakePassword([&password](const unsigned char* bytes, std::size_t size) {
            password = SecretBytes(bytes, size);
        });
    return password;
}

}  // namespace COMMON
