// The single-sign-on component: the C entry point and the component object.
// A login runs on the component's own thread and ends in the host's callback.
#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AccountStore.h"
#include "LoginEndpoint.h"
#include "LoginReply.h"
#include "SecureBuffer.h"
#include "vsso/SsoSettings.h"
#include "vsso/VantorSSO.h"

#ifndef VSSO_COMPONENT_VERSION
#define VSSO_COMPONENT_VERSION "1.0.0"
#endif

using namespace vsso;

struct ProxySettings {
    std::string address;
    long port = 0;
    SecureBuffer user;
    SecureBuffer password;
    bool bySystemSettings = true;
    int type = 0;
};

struct vsso_component {
    std::mutex lock;
    bool initialized = false;
    unsigned serviceId = 0, platform = 0, clientVersion = 0, lcid = 0;
    std::string appName;
    std::string loginUrl;
    vsso_result_callback callback = nullptr;
    void* callbackContext = nullptr;
    bool rememberPassword = false;
    bool autoLogin = false;
    ProxySettings proxy;
    std::optional<StoredAccount> user;
    SessionMarker session;
    std::thread worker;
    std::atomic<bool> busy{false};
    std::atomic<bool> closing{false};
    std::string lastError;
    std::filesystem::path folder;
};

namespace {

struct LoginJob {
    std::string accountValue;
    int type = 0;
    SecureBuffer password;
    std::string token;
    bool remember = false;
    bool autoLogin = false;
};

std::string PropertyValue(const vsso_property* values, std::size_t count, const char* name) {
    for (std::size_t i = 0; i < count; ++i)
        if (values[i].name && values[i].value && std::strcmp(values[i].name, name) == 0)
            return values[i].value;
    return {};
}

unsigned Number(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? 0u : static_cast<unsigned>(value);
}

void CopyText(char* target, std::size_t capacity, const std::string& text) {
    const std::size_t size = std::min(capacity - 1, text.size());
    std::memcpy(target, text.data(), size);
    target[size] = '\0';
}

void ToAccount(const StoredAccount& from, unsigned serviceId, vsso_account& to) {
    std::memset(&to, 0, sizeof to);
    CopyText(to.account, sizeof to.account, from.account);
    CopyText(to.nick_name, sizeof to.nick_name, from.nickName);
    CopyText(to.account_value, sizeof to.account_value, from.accountValue);
    to.remember_password = from.rememberPassword ? 1 : 0;
    to.auto_login = from.autoLogin ? 1 : 0;
    to.service_id = serviceId;
}

// Percent-encodes into `out` (which wipes itself).
void AppendEncoded(SecureBuffer& out, const unsigned char* data, std::size_t size) {
    static const char* hex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.Append(&c, 1);
        } else {
            const unsigned char escaped[3] = {'%', static_cast<unsigned char>(hex[c >> 4]),
                                              static_cast<unsigned char>(hex[c & 15])};
            out.Append(escaped, 3);
        }
    }
}

void AppendField(SecureBuffer& body, const char* name, const unsigned char* data,
                 std::size_t size) {
    if (body.Size() > 0) body.Append(reinterpret_cast<const unsigned char*>("&"), 1);
    body.Append(reinterpret_cast<const unsigned char*>(name), std::strlen(name));
    body.Append(reinterpret_cast<const unsigned char*>("="), 1);
    AppendEncoded(body, data, size);
}

void AppendField(SecureBuffer& body, const char* name, const std::string& value) {
    AppendField(body, name, reinterpret_cast<const unsigned char*>(value.data()), value.size());
}

size_t CollectReply(char* data, size_t size, size_t count, void* target) {
    auto& reply = *static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (reply.size() + bytes > kMaxReplyBytes) return 0;  // ends the transfer
    reply.append(data, bytes);
    return bytes;
}

int ProgressCheck(void* component, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<vsso_component*>(component)->closing.load() ? 1 : 0;
}

// How an HTTP proxy may be answered: NTLM ("DOMAIN\user"), Digest or
// Negotiate, never Basic over a plain connection (the password would travel
// readable) unless the host asked for Basic (type 4); an address "https://..."
// reaches the proxy over TLS, where Basic is safe too.
unsigned long ProxyAuthOf(const ProxySettings& proxy) {
    if (proxy.type == 4) return CURLAUTH_BASIC;
    std::string scheme = proxy.address.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "https://" ? CURLAUTH_ANY : CURLAUTH_ANYSAFE;
}

void ApplyProxy(CURL* curl, const ProxySettings& proxy) {
    if (proxy.address.empty()) {
        // Without an address of its own the system's settings (the proxy
        // environment) apply, unless they are switched off too.
        if (!proxy.bySystemSettings) curl_easy_setopt(curl, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.address.c_str());
    if (proxy.port > 0) curl_easy_setopt(curl, CURLOPT_PROXYPORT, proxy.port);
    long type = CURLPROXY_HTTP;
    if (proxy.type == 2) type = CURLPROXY_SOCKS4;
    if (proxy.type == 3) type = CURLPROXY_SOCKS5_HOSTNAME;
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, type);
    if (proxy.user.Size() > 0) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.CString());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.CString());
        if (type == CURLPROXY_HTTP)
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(ProxyAuthOf(proxy)));
    }
}

// Sends the login; the component's result code, with the parsed reply on success.
int PostLogin(vsso_component& component, const LoginJob& job, LoginReply& reply,
              std::string& error) {
    SecureBuffer body;
    AppendField(body, "service", std::to_string(component.serviceId));
    AppendField(body, "platform", std::to_string(component.platform));
    AppendField(body, "version", std::to_string(component.clientVersion));
    AppendField(body, "lcid", std::to_string(component.lcid));
    AppendField(body, "account", job.accountValue);
    if (job.type == VSSO_LOGIN_PASSWORD) {
        AppendField(body, "password", job.password.Data(), job.password.Size());
    } else {
        AppendField(body, "token", job.token);
        if (job.type == VSSO_LOGIN_QUICK) AppendField(body, "quick", std::string("1"));
    }

    CURL* curl = curl_easy_init();
    if (!curl) {
        error = "the HTTP library cannot start";
        return VSSO_NETWORK_FAILURE;
    }
    std::string text;
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, component.loginUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.Data()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.Size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &component);
    ApplyProxy(curl, component.proxy);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    if (result == CURLE_WRITE_ERROR) {
        error = "the login server's answer is too long";
        return VSSO_BAD_REPLY;
    }
    if (result != CURLE_OK) {
        error = std::string("the login server cannot be reached: ") +
                (curlError[0] ? curlError : curl_easy_strerror(result));
        return VSSO_NETWORK_FAILURE;
    }
    if (status != 200) {
        error = "the login server answered HTTP " + std::to_string(status);
        return VSSO_NETWORK_FAILURE;
    }
    auto parsed = ParseLoginReply(text);
    if (!parsed) {
        error = "the login server's answer is not understood";
        return VSSO_BAD_REPLY;
    }
    switch (parsed->result) {
        case VSSO_OK:
            reply = std::move(*parsed);
            return VSSO_OK;
        case VSSO_WRONG_PASSWORD:
            error = "wrong password";
            return VSSO_WRONG_PASSWORD;
        case VSSO_UNKNOWN_ACCOUNT:
            error = "unknown account";
            return VSSO_UNKNOWN_ACCOUNT;
        case VSSO_ACCOUNT_LOCKED:
            error = "the server refuses this account for now";
            return VSSO_ACCOUNT_LOCKED;
        case VSSO_NO_SAVED_LOGIN:
            error = "the saved login is no longer valid; sign in with the password";
            return VSSO_NO_SAVED_LOGIN;
        default:
            error = "the login server's answer is not understood";
            return VSSO_BAD_REPLY;
    }
}

// Books a successful login: the user, this program's session and, for a
// remembered login, the store.
int BookLogin(vsso_component& component, const LoginJob& job, const LoginReply& reply,
              std::string& error) {
    StoredAccount account;
    account.account = reply.account;
    account.accountValue = CleanText(job.accountValue, 127);
    account.nickName = reply.nickName.empty() ? account.account : reply.nickName;
    account.rememberPassword = job.remember;
    account.autoLogin = job.remember && job.autoLogin;
    account.token = reply.token.empty() ? job.token : reply.token;

    AccountStore store(component.folder);
    if (job.type != VSSO_LOGIN_QUICK) {
        StoredAccount kept = account;
        if (!job.remember) kept.token.clear();
        const bool stored = job.remember ? store.Put(kept, error) : true;
        if (!job.remember) {
            std::string ignored;
            store.Forget(job.accountValue, ignored);  // nothing of it is kept any more
        }
        // The login stands without the store; last_error says why nothing is remembered.
        if (!stored) error = "signed in, but the account is not remembered: " + error;
    }
    std::lock_guard guard(component.lock);
    component.user = account;
    component.session.Open(component.folder, account);
    return VSSO_OK;
}

void RunLogin(vsso_component* component, LoginJob job) {
    std::string error;
    LoginReply reply;
    int code = PostLogin(*component, job, reply, error);
    if (code == VSSO_OK) code = BookLogin(*component, job, reply, error);
    if (code == VSSO_NO_SAVED_LOGIN && job.type == VSSO_LOGIN_SAVED) {
        std::string ignored;
        AccountStore(component->folder).Forget(job.accountValue, ignored);
    }
    job.password.Wipe();
    vsso_result_callback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard guard(component->lock);
        component->lastError = error;
        callback = component->callback;
        context = component->callbackContext;
    }
    component->busy = false;
    if (callback && !component->closing) callback(context, code);
}

// The account of a stored entry or a live session, for a login without a password.
std::optional<StoredAccount> FindAccount(const std::vector<StoredAccount>& accounts,
                                         const std::string& accountValue) {
    for (const auto& account : accounts)
        if (account.accountValue == accountValue || account.account == accountValue) return account;
    return std::nullopt;
}

void JoinWorker(vsso_component& component) {
    if (!component.worker.joinable()) return;
    // A host that starts the next login from inside the callback runs on
    // the worker itself: it ends right after the callback returns.
    if (component.worker.get_id() == std::this_thread::get_id()) {
        component.worker.detach();
    } else {
        component.worker.join();
    }
}

int Fail(vsso_component* component, int code, std::string message) {
    std::lock_guard guard(component->lock);
    component->lastError = std::move(message);
    return code;
}

// Reports a result at once, on the component's own thread as every result.
int ReportNow(vsso_component* component, int code, std::string message) {
    Fail(component, code, std::move(message));
    component->worker = std::thread([component, code] {
        vsso_result_callback callback = nullptr;
        void* context = nullptr;
        {
            std::lock_guard guard(component->lock);
            callback = component->callback;
            context = component->callbackContext;
        }
        component->busy = false;
        if (callback && !component->closing) callback(context, code);
    });
    return 0;
}

int Login(vsso_component* component, const char* accountValue, int type, unsigned char* password,
          size_t passwordLength) {
    LoginJob job;
    if (password && type == VSSO_LOGIN_PASSWORD) job.password.Append(password, passwordLength);
    if (password) explicit_bzero(password, passwordLength);
    if (!component) return VSSO_NOT_READY;
    if (!component->initialized || component->loginUrl.empty())
        return Fail(component, VSSO_NOT_READY,
                    component->initialized ? "no login server is configured (LoginUrl in sso.conf)"
                                           : "the sign-in component is not initialised");
    if (!LoginEndpointTaken(JudgeLoginEndpoint(component->loginUrl)))
        return Fail(component, VSSO_INSECURE_ENDPOINT,
                    "the login server (LoginUrl in sso.conf) must be an https address; plain "
                    "http is taken only for this machine's own address");
    if (!accountValue || !*accountValue || std::strlen(accountValue) > 127 ||
        type < VSSO_LOGIN_QUICK || type > VSSO_LOGIN_PASSWORD)
        return Fail(component, VSSO_NOT_READY, "no account given");
    if (component->busy.exchange(true)) return Fail(component, VSSO_BUSY, "a login is running");
    JoinWorker(*component);
    job.accountValue = accountValue;
    job.type = type;
    {
        std::lock_guard guard(component->lock);
        job.remember = component->rememberPassword;
        job.autoLogin = component->autoLogin;
    }
    if (type == VSSO_LOGIN_SAVED) {
        AccountStore store(component->folder);
        std::vector<StoredAccount> accounts;
        const StoreState state = store.Load(accounts);
        auto stored = FindAccount(accounts, job.accountValue);
        if (!stored || stored->token.empty())
            return ReportNow(component, VSSO_NO_SAVED_LOGIN,
                             state == StoreState::Ok || state == StoreState::Missing
                                 ? "no saved password for this account"
                                 : store.Describe(state));
        job.token = stored->token;
        job.accountValue = stored->accountValue;
        job.remember = true;
        job.autoLogin = job.autoLogin || stored->autoLogin;
    } else if (type == VSSO_LOGIN_QUICK) {
        auto live = FindAccount(LiveSessionsElsewhere(component->folder), job.accountValue);
        if (!live || live->token.empty())
            return ReportNow(component, VSSO_NO_SAVED_LOGIN,
                             "this account is not signed in elsewhere on this machine");
        job.token = live->token;
        job.accountValue = live->accountValue;
    }
    component->worker = std::thread(RunLogin, component, std::move(job));
    return 0;
}

const char* Version() { return VSSO_COMPONENT_VERSION; }

vsso_component* Create() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* component = new vsso_component;
    component->folder = StoreFolder();
    return component;
}

void Destroy(vsso_component* component) {
    if (!component) return;
    component->closing = true;
    JoinWorker(*component);
    delete component;
}

int Initialize(vsso_component* component, const vsso_property* values, size_t count) {
    if (!component) return VSSO_NOT_READY;
    std::lock_guard guard(component->lock);
    component->appName = PropertyValue(values, count, "strSSOLUICtrl_Init_strAppName");
    component->serviceId = Number(PropertyValue(values, count, "dwSSOLUICtrl_Init_dwServiceID"));
    component->platform = Number(PropertyValue(values, count, "dwSSOLUICtrl_Init_dwServicePL"));
    component->clientVersion =
        Number(PropertyValue(values, count, "dwSSOLUICtrl_Init_dwAppClientVer"));
    component->lcid = Number(PropertyValue(values, count, "dwORSSO_Initialize_dwLCID"));
    component->loginUrl = ReadSetting(kKeyLoginUrl);
    if (component->serviceId == 0) {
        component->lastError = "no service id given";
        return VSSO_NOT_READY;
    }
    component->initialized = true;
    return 0;
}

void SetCallback(vsso_component* component, vsso_result_callback callback, void* context) {
    if (!component) return;
    std::lock_guard guard(component->lock);
    component->callback = callback;
    component->callbackContext = context;
}

int SetData(vsso_component* component, const char* dataName, const vsso_property* values,
            size_t count) {
    if (!component || !dataName) return VSSO_NOT_READY;
    std::lock_guard guard(component->lock);
    if (std::strcmp(dataName, "dataSpecifyLoginData") == 0) {
        component->rememberPassword =
            Number(PropertyValue(values, count, "bRememberPwdLogin")) != 0;
        component->autoLogin = Number(PropertyValue(values, count, "bLoginAuto")) != 0;
        return 0;
    }
    if (std::strcmp(dataName, "dataProxyData") == 0) {
        ProxySettings& proxy = component->proxy;
        proxy.address = PropertyValue(values, count, "strProxy_Addr");
        proxy.port = Number(PropertyValue(values, count, "wProxy_Port"));
        proxy.user = SecureBuffer(PropertyValue(values, count, "strProxy_UserName"));
        proxy.password = SecureBuffer(PropertyValue(values, count, "strProxy_Password"));
        proxy.bySystemSettings = Number(PropertyValue(values, count, "bByIESetting")) != 0;
        proxy.type = static_cast<int>(Number(PropertyValue(values, count, "cProxy_Type")));
        return 0;
    }
    component->lastError = std::string("unknown data object ") + dataName;
    return VSSO_NOT_READY;
}

int LoggedInUser(vsso_component* component, vsso_account* out) {
    if (!component || !out) return 0;
    std::lock_guard guard(component->lock);
    if (!component->user) return 0;
    ToAccount(*component->user, component->serviceId, *out);
    return 1;
}

int Logout(vsso_component* component, const vsso_property*, size_t) {
    if (!component) return VSSO_NOT_READY;
    std::lock_guard guard(component->lock);
    component->user.reset();
    component->session.Close();
    return 0;
}

int FillAccounts(const std::vector<StoredAccount>& accounts, vsso_account* out, int capacity) {
    for (int i = 0; i < capacity && i < static_cast<int>(accounts.size()); ++i)
        ToAccount(accounts[static_cast<std::size_t>(i)], 0, out[i]);
    return static_cast<int>(accounts.size());
}

int StoredAccounts(vsso_component* component, vsso_account* out, int capacity) {
    if (!component) return VSSO_NOT_READY;
    Fail(component, 0, {});
    AccountStore store(component->folder);
    std::vector<StoredAccount> accounts;
    const StoreState state = store.Load(accounts);
    if (state != StoreState::Ok && state != StoreState::Missing)
        return Fail(component, VSSO_STORE_REFUSED, store.Describe(state));
    for (auto& account : accounts) account.token.clear();
    return FillAccounts(accounts, out, out ? capacity : 0);
}

int AccountsElsewhere(vsso_component* component, vsso_account* out, int capacity) {
    if (!component) return VSSO_NOT_READY;
    return FillAccounts(LiveSessionsElsewhere(component->folder), out, out ? capacity : 0);
}

int AutoLoginAccount(vsso_component* component, vsso_account* out) {
    if (!component || !out) return 0;
    std::vector<StoredAccount> accounts;
    AccountStore(component->folder).Load(accounts);
    for (const auto& account : accounts) {
        if (account.autoLogin && !account.token.empty()) {
            ToAccount(account, 0, *out);
            return 1;
        }
    }
    return 0;
}

int ForgetAccount(vsso_component* component, const char* accountValue) {
    if (!component || !accountValue) return VSSO_NOT_READY;
    Fail(component, 0, {});
    std::string error;
    if (!AccountStore(component->folder).Forget(accountValue, error))
        return Fail(component, VSSO_STORE_REFUSED, error);
    return 0;
}

const char* LastError(vsso_component* component) {
    if (!component) return "";
    std::lock_guard guard(component->lock);
    thread_local std::string copy;
    copy = component->lastError;
    return copy.c_str();
}

constexpr vsso_api kApi = {
    VSSO_ABI_VERSION, Version,       Create,       Destroy, Initialize,     SetCallback,
    SetData,          Login,         LoggedInUser, Logout,  StoredAccounts, AccountsElsewhere,
    AutoLoginAccount, ForgetAccount, LastError,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const vsso_api* vsso_get_api(void) {
    return &kApi;
}
