// SSOManager: hosts the single-sign-on component. It finds the component
// (an installed copy named by sso.conf, or libVantorSSO.so in the program
// folder; the higher version wins, the installed one on a tie), loads it
// with dlopen, initialises it with the service's values, hands it the login,
// proxy and logout data as named properties, and passes its result code to
// one callback on the component's own thread.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/RegSetting.h"
#include "model/UserInfo.h"
#include "platform/DynamicLibrary.h"
#include "vsso/VantorSSO.h"

namespace ferrovane::SSO {

inline constexpr const char* kComponentFileName = "libVantorSSO.so";
// The initialisation values.
inline constexpr unsigned kServiceId = 914495916;
inline constexpr unsigned kServicePlatform = 2000;
inline constexpr unsigned kAppClientVersion = 256;
inline constexpr unsigned kLanguageId = 2052;
inline constexpr const char* kAppDisplayName = "Ferrovane";

// Login types.
enum LoginType { kLoginQuick = 0, kLoginSavedPassword = 1, kLoginTypedPassword = 2 };

// A candidate copy of the component.
struct ComponentCopy {
    std::filesystem::path path;
    std::string version;
};

// Compares dotted versions number by number ("1.10" > "1.9"); -1, 0 or 1.
int CompareVersions(const std::string& left, const std::string& right);
// Which copy to load: the higher version, the installed one on a tie; either
// may be absent.
std::optional<ComponentCopy> ChooseComponent(const std::optional<ComponentCopy>& installed,
                                             const std::optional<ComponentCopy>& programFolder);

class SSOManager {
public:
    using ResultCallback = std::function<void(int code)>;

    SSOManager();
    ~SSOManager();
    SSOManager(const SSOManager&) = delete;
    SSOManager& operator=(const SSOManager&) = delete;

    // Finds and loads the component once; true when it is there.
    bool IsPresent();
    // The copy that was loaded (after IsPresent).
    const std::optional<ComponentCopy>& Loaded() const { return m_loaded; }
    bool CreateAndInitialize();
    // Loaded and initialised.
    bool IsReady() const { return Ready(); }
    void SetCallback(ResultCallback callback);
    // Proxy of the user's settings: type 1 SOCKS5, 3 HTTP; anything else the
    // system's proxy settings.
    void SetProxy(const tagRegSetting& settings);
    // Starts a login; the result arrives through the callback. The password
    // bytes of a typed login are wiped from `user` here.
    bool Login(CQUserInfo& user, int type);
    bool GetLoginUser(CQUserInfo& user);
    bool Logout();
    std::vector<CQUserInfo> StoredAccounts();
    std::vector<CQUserInfo> AccountsSignedInElsewhere();
    bool AutoLoginAccount(CQUserInfo& user);
    bool ForgetAccount(const std::wstring& accountValue);
    // Why the last operation failed, for the user (never holds a password).
    std::string LastError();
    // Why the last Login did not start: the component's code (VSSO_NOT_READY
    // when it is missing or the type is not one it knows); 0 after a start.
    int LastStartCode() const { return m_lastStartCode; }

private:
    static void OnResult(void* context, int code);
    bool Ready() const { return m_api && m_component; }

    platform::DynamicLibrary m_library;
    const vsso_api* m_api = nullptr;
    vsso_component* m_component = nullptr;
    bool m_searched = false;
    std::optional<ComponentCopy> m_loaded;
    std::mutex m_callbackLock;
    ResultCallback m_callback;
    std::string m_account;  // the logged-in account value, for the logout data
    int m_lastStartCode = 0;
};

CQUserInfo UserFromComponent(const vsso_account& account);

}  // namespace ferrovane::SSO
