// The login window: quick login with an account signed in by another
// program of this user (`pvalist`), or a typed account and password with
// "remember" and "log in by itself". It only collects the choice; its
// buttons post UI events to the base window and the login controller sends
// the request. The password is typed into the skin's secure edit
// (skinlib::CSafeEditUI) and handed over once, as SecretBytes.
#pragma once

#include <string>
#include <vector>

#include "model/UserInfo.h"
#include "skinlib/ListUI.h"
#include "skinlib/SafeEditUI.h"
#include "ui/desktop/DialogWnd.h"

namespace COMMON {

class CLoginWnd : public CDialogWnd, public skinlib::ISafeEditSink {
public:
    enum Mode { kModeNone = 0, kModeTyped = 1, kModeQuick = 2 };
    static constexpr int kRowHeight = 20;

    CLoginWnd(platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE type, std::string archive);

    void Notify(skinlib::TNotifyUI& msg) override;
    void OnSafeEditNotify(int code) override;

    // Fills the window from the login module's lists and picks the mode:
    // quick login when another program has an account signed in.
    void Fill(const std::vector<ferrovane::SSO::CQUserInfo>& remembered,
              const std::vector<ferrovane::SSO::CQUserInfo>& quick);
    void ShowTypedMode();

    Mode GetMode() const { return m_mode; }
    bool AccountEdited() const { return m_accountEdited; }
    bool PasswordTyped() const { return m_safeEdit && m_safeEdit->Length() > 0; }
    bool HasSecureEdit() const { return m_safeEdit != nullptr; }
    std::string AccountText() const;
    // The check boxes, when they are shown (false otherwise).
    bool FlagsVisible() const;
    bool RememberPassword() const;
    bool AutoLogin() const;
    // The selected quick-login row's text (empty when none).
    std::string SelectedQuickAccount() const;
    // The typed password, taken out of the edit (which is then empty); none
    // without the secure edit.
    ferrovane::SecretBytes TakePassword();

protected:
    platform::LRESULT OnCreate(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                               bool& handled) override;
    void InitWindow() override;

private:
    void ShowTypedControls(bool show);
    void PlaceSecureEdit();
    void SetCheck(const char* name, bool check);
    bool IsChecked(const char* name) const;

    skinlib::CSafeEditUI* m_safeEdit = nullptr;
    skinlib::CListUI* m_quickList = nullptr;
    bool m_accountEdited = false;
    bool m_filledFromRemembered = false;
    bool m_filling = false;  // the window's own changes are not the player's edits
    Mode m_mode = kModeNone;
};

}  // namespace COMMON
