// CSSOModule: signs the user in. It drives the single-sign-on component
// through SSOManager, turns its results into bus events and, after each
// successful login, asks the account-number server for the account's flags.
// Every handler runs on the module's worker; the component's callback only
// posts SSOUIMessageNotify to it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/ModuleBase.h"
#include "login/SSOManager.h"
#include "login/zvnumcli_api.h"
#include "platform/StopSignal.h"

namespace ferrovane {

class CSSOModule : public CModuleBase<CSSOModule> {
public:
    CSSOModule();
    ~CSSOModule() override;

    void Start() override;
    void Stop() override;

    // A front end that signs in explicitly turns the login at start off
    // before the root starts the module.
    void SetLoginAtStart(bool enabled) { m_loginAtStart = enabled; }

    // --- Direct operations (any thread) ---
    // Forgets a remembered account (its token and marks); false with a reason.
    bool ForgetAccount(const std::wstring& accountValue, std::string& reason);
    // Why the last login failed (or, after a success, what was not kept),
    // in words for the user; never a password.
    std::string LastLoginError();
    // The component is there but refused to be initialised (the window says
    // so in a box; an absent component is only logged).
    bool ComponentRefused() const { return m_componentRefused.load(); }
    // False, with the reason, when no component could be loaded and initialised.
    bool ComponentReady(std::string& reason);
    // True when a component could be loaded (whether or not it initialised).
    bool ComponentFound();
    // The component's word on its last operation (an unsafe or damaged store).
    std::string ComponentMessage();
    // Logins that could not even start (no result will come for them).
    int FailedStarts() const { return m_failedStarts.load(); }

    // --- Event handlers (worker thread) ---
    void OnLoginRequest(const PayloadPtr& payload);
    void OnLogoutRequest(const PayloadPtr& payload);
    void OnAccountListUpdate(const PayloadPtr& payload);
    void OnLoginResponse(const PayloadPtr& payload);
    void OnSettingSaved(const PayloadPtr& payload);

private:
    void SSOInit();
    // False when the component did not start the login.
    bool DoLogin(SSO::CQUserInfo user, int loginType);
    void QueueLogin(SSO::CQUserInfo user, int loginType);

    std::unique_ptr<SSO::SSOManager> m_manager;
    bool m_loginAtStart = true;
    std::mutex m_errorLock;
    std::string m_lastError;
    std::atomic<int> m_failedStarts{0};
    std::atomic<bool> m_componentRefused{false};
    // Fired by Stop and the destructor: the account-flag exchange on the
    // worker ends at once instead of holding the program's exit.
    platform::StopSignal m_stop;
};

}  // namespace ferrovane
