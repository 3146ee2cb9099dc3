#include "login/SSOManager.h"

#include <cstring>

#include "config/ProxySetting.h"
#include "platform/ProgramDirectory.h"
#include "platform/TextConversion.h"
#include "vsso/SsoSettings.h"

namespace ferrovane::SSO {
namespace {

constexpr int kMaxAccounts = 64;

// Opens `path` and asks the component for its version; nothing when it is
// not a component of this contract.
std::optional<ComponentCopy> Probe(const std::filesystem::path& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
    platform::DynamicLibrary library;
    if (!library.Open(path)) return std::nullopt;
    auto entry = reinterpret_cast<vsso_get_api_fn>(library.Symbol(VSSO_ENTRY_POINT));
    const vsso_api* api = entry ? entry() : nullptr;
    if (!api || api->abi_version != VSSO_ABI_VERSION || !api->version) return std::nullopt;
    return ComponentCopy{path, api->version()};
}

std::optional<ComponentCopy> InstalledCopy() {
    const std::string library = vsso::ReadSetting(vsso::kKeyLibrary);
    if (library.empty()) return std::nullopt;
    auto copy = Probe(library);
    // The settings' version names the installed release; the file's own
    // answer is taken when the settings do not say.
    if (copy) {
        if (auto version = vsso::ReadSetting(vsso::kKeyVersion); !version.empty())
            copy->version = version;
    }
    return copy;
}

std::vector<CQUserInfo> ToUsers(const std::vector<vsso_account>& accounts, int count) {
    std::vector<CQUserInfo> users;
    for (int i = 0; i < count && i < static_cast<int>(accounts.size()); ++i)
        users.push_back(UserFromComponent(accounts[static_cast<std::size_t>(i)]));
    return users;
}

std::string Text(const char* value, std::size_t capacity) {
    return std::string(value, strnlen(value, capacity));
}

}  // namespace

int CompareVersions(const std::string& left, const std::string& right) {
    std::size_t i = 0, j = 0;
    while (i < left.size() || j < right.size()) {
        unsigned long a = 0, b = 0;
        while (i < left.size() && left[i] != '.') {
            if (left[i] >= '0' && left[i] <= '9')
                a = a * 10 + static_cast<unsigned long>(left[i] - '0');
            ++i;
        }
        while (j < right.size() && right[j] != '.') {
            if (right[j] >= '0' && right[j] <= '9')
                b = b * 10 + static_cast<unsigned long>(right[j] - '0');
            ++j;
        }
        if (a != b) return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    return 0;
}

std::optional<ComponentCopy> ChooseComponent(const std::optional<ComponentCopy>& installed,
                                             const std::optional<ComponentCopy>& programFolder) {
    if (!installed) return programFolder;
    if (!programFolder) return installed;
    return CompareVersions(programFolder->version, installed->version) > 0 ? programFolder
                                                                           : installed;
}

CQUserInfo UserFromComponent(const vsso_account& account) {
    CQUserInfo user;
    user.account = platform::Utf8ToWide(Text(account.account, sizeof account.account));
    user.nickName = platform::Utf8ToWide(Text(account.nick_name, sizeof account.nick_name));
    user.accountValue =
        platform::Utf8ToWide(Text(account.account_value, sizeof account.account_value));
    user.rememberPassword = account.remember_password != 0;
    user.autoLogin = account.auto_login != 0;
    return user;
}

SSOManager::SSOManager() = default;

SSOManager::~SSOManager() {
    if (m_component) m_api->destroy(m_component);
}

bool SSOManager::IsPresent() {
    if (!m_searched) {
        m_searched = true;
        const auto chosen = ChooseComponent(
            InstalledCopy(), Probe(platform::GetProgramDirectory() / kComponentFileName));
        if (chosen && m_library.Open(chosen->path)) {
            auto entry = reinterpret_cast<vsso_get_api_fn>(m_library.Symbol(VSSO_ENTRY_POINT));
            m_api = entry ? entry() : nullptr;
            if (m_api && m_api->abi_version == VSSO_ABI_VERSION) {
                m_loaded = chosen;
            } else {
                m_api = nullptr;
            }
        }
    }
    return m_api != nullptr;
}

bool SSOManager::CreateAndInitialize() {
    if (!IsPresent()) return false;
    if (m_component) return true;
    m_component = m_api->create();
    if (!m_component) return false;
    const std::string service = std::to_string(kServiceId);
    const std::string platformId = std::to_string(kServicePlatform);
    const std::string version = std::to_string(kAppClientVersion);
    const std::string language = std::to_string(kLanguageId);
    const vsso_property values[] = {
        {"strSSOLUICtrl_Init_strAppName", kAppDisplayName},
        {"dwSSOLUICtrl_Init_dwServiceID", service.c_str()},
        {"dwSSOLUICtrl_Init_dwServicePL", platformId.c_str()},
        {"dwSSOLUICtrl_Init_dwAppClientVer", version.c_str()},
        {"dwORSSO_Initialize_dwLCID", language.c_str()},
    };
    if (m_api->initialize(m_component, values, std::size(values)) != 0) {
        m_api->destroy(m_component);
        m_component = nullptr;
        return false;
    }
    m_api->set_callback(m_component, &SSOManager::OnResult, this);
    return true;
}

void SSOManager::OnResult(void* context, int code) {
    auto* self = static_cast<SSOManager*>(context);
    ResultCallback callback;
    {
        std::lock_guard guard(self->m_callbackLock);
        callback = self->m_callback;
    }
    if (callback) callback(code);
}

void SSOManager::SetCallback(ResultCallback callback) {
    std::lock_guard guard(m_callbackLock);
    m_callback = std::move(callback);
}

void SSOManager::SetProxy(const tagRegSetting& settings) {
    if (!Ready()) return;
    // The same route the engine and the HTTP client take, in the component's terms.
    const nimbradl::ProxyRoute route = ferrovane::ProxyRouteOf(settings);
    const bool own = route.Own();
    const std::string port = std::to_string(own ? route.port : 0);
    // The component's kinds: 1 HTTP (never Basic over a plain connection),
    // 3 SOCKS5, 4 HTTP answered with Basic (the player's choice).
    const char* type = !own                                      ? "0"
                       : route.kind == nimbradl::kProxySocks5    ? "3"
                       : route.kind == nimbradl::kProxyHttpBasic ? "4"
                                                                 : "1";
    const std::string user = own ? route.UserName() : std::string();
    const vsso_property values[] = {
        {"strProxy_Addr", own ? route.host.c_str() : ""},
        {"wProxy_Port", port.c_str()},
        {"strProxy_UserName", user.c_str()},
        {"strProxy_Password", own ? route.password.c_str() : ""},
        {"bByIESetting", "1"},
        {"cProxy_Type", type},
    };
    m_api->set_data(m_component, "dataProxyData", values, std::size(values));
}

bool SSOManager::Login(CQUserInfo& user, int type) {
    if (!Ready() || type < kLoginQuick || type > kLoginTypedPassword) {
        user.password.Wipe();
        m_lastStartCode = VSSO_NOT_READY;
        return false;
    }
    const vsso_property login[] = {
        {"bRememberPwdLogin", user.rememberPassword ? "1" : "0"},
        {"bLoginAuto", user.autoLogin ? "1" : "0"},
    };
    m_api->set_data(m_component, "dataSpecifyLoginData", login, std::size(login));
    // The component copies the bytes and zeroes this buffer; the record's own
    // copy is wiped right after.
    std::vector<unsigned char> password(user.password.data(),
                                        user.password.data() + user.password.size());
    user.password.Wipe();
    const std::string account =
        platform::WideToUtf8(user.accountValue.empty() ? user.account : user.accountValue);
    const int started = m_api->login(m_component, account.c_str(), type,
                                     type == kLoginTypedPassword ? password.data() : nullptr,
                                     type == kLoginTypedPassword ? password.size() : 0);
    if (!password.empty()) explicit_bzero(password.data(), password.size());
    m_lastStartCode = started;
    return started == 0;
}

bool SSOManager::GetLoginUser(CQUserInfo& user) {
    if (!Ready()) return false;
    vsso_account account{};
    if (m_api->logged_in_user(m_component, &account) != 1 || account.service_id != kServiceId)
        return false;
    user = UserFromComponent(account);
    m_account = Text(account.account_value, sizeof account.account_value);
    return true;
}

bool SSOManager::Logout() {
    if (!Ready()) return false;
    const vsso_property values[] = {{"strSSO_In_Params_strInAccountValue", m_account.c_str()}};
    const bool done = m_api->logout(m_component, values, std::size(values)) == 0;
    if (done) m_account.clear();
    return done;
}

std::vector<CQUserInfo> SSOManager::StoredAccounts() {
    if (!Ready()) return {};
    std::vector<vsso_account> accounts(kMaxAccounts);
    const int count = m_api->stored_accounts(m_component, accounts.data(), kMaxAccounts);
    return ToUsers(accounts, count);
}

std::vector<CQUserInfo> SSOManager::AccountsSignedInElsewhere() {
    if (!Ready()) return {};
    std::vector<vsso_account> accounts(kMaxAccounts);
    const int count = m_api->accounts_elsewhere(m_component, accounts.data(), kMaxAccounts);
    return ToUsers(accounts, count);
}

bool SSOManager::AutoLoginAccount(CQUserInfo& user) {
    if (!Ready()) return false;
    vsso_account account{};
    if (m_api->auto_login_account(m_component, &account) != 1) return false;
    user = UserFromComponent(account);
    return true;
}

bool SSOManager::ForgetAccount(const std::wstring& accountValue) {
    if (!Ready()) return false;
    return m_api->forget_account(m_component, platform::WideToUtf8(accountValue).c_str()) == 0;
}

std::string SSOManager::LastError() {
    if (!Ready())
        return m_api ? "the sign-in component could not be initialised"
                     : "no sign-in component was found (" + std::string(kComponentFileName) +
                           " beside the program, or Library in sso.conf)";
    return m_api->last_error(m_component);
}

}  // namespace ferrovane::SSO
