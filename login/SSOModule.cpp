#include "login/SSOModule.h"

#include <ctime>

#include "config/ConfigFacade.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
#include "login/LoginFlags.h"
#include "login/LoginTexts.h"
#include "model/UserInfo.h"
#include "platform/TextConversion.h"

namespace ferrovane {

CSSOModule::CSSOModule() : m_manager(std::make_unique<SSO::SSOManager>()) {}

CSSOModule::~CSSOModule() {
    // The component's thread may still call back: silence it first.
    m_manager->SetCallback(nullptr);
    m_stop.Fire();
    StopThread();
    m_manager.reset();
}

void CSSOModule::Start() {
    m_stop.Reset();
    StartThread();
    Handle(ev::kLoginRequest, &CSSOModule::OnLoginRequest);
    Handle(ev::kLogoutRequest, &CSSOModule::OnLogoutRequest);
    Handle(ev::kLoginAccountListUpdate, &CSSOModule::OnAccountListUpdate);
    Handle(ev::kSSOUIMessageNotify, &CSSOModule::OnLoginResponse);
    Handle(ev::kSettingSaved, &CSSOModule::OnSettingSaved);
    SSOInit();
}

void CSSOModule::Stop() {
    CModuleBase<CSSOModule>::Stop();
    m_manager->SetCallback(nullptr);
    // A flag exchange in progress (or still queued) fails at once; the
    // login it belongs to is reported without flags.
    m_stop.Fire();
}

void CSSOModule::SSOInit() {
    const bool present = m_manager->IsPresent();
    if (!present) LogText(KernelModuleLog(), text::kSsoNotPresent);
    if (!m_manager->CreateAndInitialize()) {
        LogText(KernelModuleLog(), text::kSsoInitFailed);
        m_componentRefused = present;
    }
    m_manager->SetCallback([this](int code) {
        // On the component's thread: only hand the code to the worker.
        auto notify = MakeEvent<ev::kSSOUIMessageNotify>(code);
        notify->code = code;
        Self()->OnEvent(notify);
    });
    if (!m_loginAtStart) return;
    SSO::CQUserInfo automatic;
    if (m_manager->AutoLoginAccount(automatic)) {
        SSO::CQUserInfo user;
        user.account = automatic.account;
        user.nickName = automatic.nickName;
        user.accountValue = automatic.accountValue;
        user.rememberPassword = true;
        user.autoLogin = true;
        QueueLogin(std::move(user), SSO::kLoginSavedPassword);
        return;
    }
    auto elsewhere = m_manager->AccountsSignedInElsewhere();
    if (!elsewhere.empty()) {
        LogText(KernelModuleLog(), text::kSsoFastLogin);
        QueueLogin(std::move(elsewhere.front()), SSO::kLoginQuick);
    }
}

void CSSOModule::QueueLogin(SSO::CQUserInfo user, int loginType) {
    auto shared = std::make_shared<SSO::CQUserInfo>(std::move(user));
    PostWork({nullptr,
              [this, shared, loginType](PayloadPtr) { DoLogin(std::move(*shared), loginType); }});
}

bool CSSOModule::DoLogin(SSO::CQUserInfo user, int loginType) {
    // The user's proxy, when the configuration has been read by now.
    if (ConfigRunning()) m_manager->SetProxy(ConfigUserSetting());
    if (!m_manager->Login(user, loginType)) {
        {
            std::lock_guard guard(m_errorLock);
            m_lastError = m_manager->LastError();
        }
        LogText(KernelModuleLog(), text::kSsoLoginFailed);
        ++m_failedStarts;
        return false;
    }
    return true;
}

void CSSOModule::OnLoginRequest(const PayloadPtr& payload) {
    auto* user = EventValue<ev::kLoginRequest>(payload);
    if (!user) return;
    SSO::CQUserInfo request = *user;
    user->password.Wipe();
    if (DoLogin(std::move(request), payload->value1)) return;
    // A login the player asked for and the component would not start (no
    // login server set, another login running) ends in a result too, or the
    // player would wait for an answer that never comes.
    auto response = MakeEvent<ev::kLoginResponse>(tagLoginResult{});
    response->code = m_manager->LastStartCode() != 0 ? m_manager->LastStartCode() : -2;
    PublishToAll(response);
}

// A saved proxy holds for the component's next request, not only the next login.
void CSSOModule::OnSettingSaved(const PayloadPtr& payload) {
    if (const auto* setting = EventValue<ev::kSettingSaved>(payload)) m_manager->SetProxy(*setting);
}

void CSSOModule::OnLogoutRequest(const PayloadPtr&) {
    const bool done = !m_manager->IsPresent() || m_manager->Logout();
    auto response = MakeEvent<ev::kLogoutResponse>(static_cast<unsigned long>(done ? 0 : 1));
    response->code = done ? 0 : 1;
    PublishToAll(response);
}

void CSSOModule::OnAccountListUpdate(const PayloadPtr& payload) {
    auto* lists = EventValue<ev::kLoginAccountListUpdate>(payload);
    if (!lists) return;
    if (m_manager->IsPresent()) m_manager->Logout();
    auto notify = MakeEvent<ev::kLoginUiNotify>(
        tagLoginAccountLists{m_manager->StoredAccounts(), m_manager->AccountsSignedInElsewhere()});
    notify->code = payload->code;
    CEventHub::Instance().PostToUI(notify);
}

void CSSOModule::OnLoginResponse(const PayloadPtr& payload) {
    const int* code = EventValue<ev::kSSOUIMessageNotify>(payload);
    if (!code) {
        LogText(KernelModuleLog(), text::kSsoNullPayload);
        return;
    }
    tagLoginResult result;
    if (*code != 0) {
        {
            std::lock_guard guard(m_errorLock);
            m_lastError = m_manager->LastError();
        }
        auto response = MakeEvent<ev::kLoginResponse>(std::move(result));
        response->code = *code;
        PublishToAll(response);
        return;
    }
    m_manager->GetLoginUser(result.user);
    {
        std::lock_guard guard(m_errorLock);
        m_lastError = m_manager->LastError();
    }
    const auto now = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)));
    std::vector<std::uint8_t> flagBytes;
    if (login::QueryAccountFlags(login::ConfiguredFlagServer(), now,
                                 login::AccountNumber(result.user.account), flagBytes,
                                 login::DefaultZvnumLogger(), m_stop.Fd())) {
        result.flagsA = login::ExtractFlags(flagBytes, login::kFlagBitsA);
        result.flagsB = login::ExtractFlags(flagBytes, login::kFlagBitsB);
    }
    auto response = MakeEvent<ev::kLoginResponse>(std::move(result));
    response->code = 0;
    PublishToAll(response);
}

bool CSSOModule::ForgetAccount(const std::wstring& accountValue, std::string& reason) {
    if (!m_manager->IsPresent()) {
        reason = m_manager->LastError();
        return false;
    }
    if (m_manager->ForgetAccount(accountValue)) return true;
    reason = m_manager->LastError();
    return false;
}

bool CSSOModule::ComponentReady(std::string& reason) {
    if (m_manager->IsReady()) return true;
    reason = m_manager->LastError();
    return false;
}

bool CSSOModule::ComponentFound() { return m_manager->IsPresent(); }

std::string CSSOModule::ComponentMessage() { return m_manager->LastError(); }

std::string CSSOModule::LastLoginError() {
    std::lock_guard guard(m_errorLock);
    return m_lastError;
}

}  // namespace ferrovane
