// The real sign-in component (libVantorSSO.so beside the tests, loaded with
// dlopen by SSOManager) against the stand-in's login endpoint: result codes,
// the token store and sessions of other programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "AccountStore.h"
#include "LoginEndpoint.h"
#include "SsoStandIn.h"
#include "login/SSOManager.h"
#include "platform/TextConversion.h"

namespace ferrovane::testing {
namespace {

constexpr const char* kScenario = R"({
  "accounts": [
    {"account": "alice", "uin": "10001", "password": "alice-pw-7f3k", "nick": "Alice"},
    {"account": "bob", "uin": "10002", "password": "bob-pw-91xq", "nick": "Bob"}],
  "failures": {"carol": 5}
})";

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One host of the component, waiting for its results.
class Host {
public:
    Host() {
        EXPECT_TRUE(manager.CreateAndInitialize());
        manager.SetCallback([this](int code) {
            std::lock_guard guard(m_lock);
            m_codes.push_back(code);
            m_done.notify_all();
        });
    }
    // Starts a login and waits for its code (or 1000 when none came).
    int Login(const std::string& account, const std::string& password, int type,
              bool remember = false, bool automatic = false) {
        SSO::CQUserInfo user;
        user.accountValue = platform::Utf8ToWide(account);
        user.rememberPassword = remember;
        user.autoLogin = automatic;
        user.password =
            SecretBytes(reinterpret_cast<const unsigned char*>(password.data()), password.size());
        const std::size_t before = Count();
        if (!manager.Login(user, type)) return -1000;
        EXPECT_TRUE(user.password.empty()) << "the typed password is wiped";
        std::unique_lock waiting(m_lock);
        if (!m_done.wait_for(waiting, std::chrono::seconds(30),
                             [&] { return m_codes.size() > before; }))
            return 1000;
        return m_codes.back();
    }
    std::size_t Count() {
        std::lock_guard guard(m_lock);
        return m_codes.size();
    }

    SSO::SSOManager manager;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    std::vector<int> m_codes;
};

TEST(SsoComponent, EachOutcomeHasItsOwnCode) {
    SignInHome home;
    SsoStandIn standIn(kScenario);
    SsoStandIn brokenReply(R"({"login_reply": "result=0\nuin=12ab\n"})");
    SsoStandIn serverError(R"({"login_status": 500})");
    struct Case {
        const char* what;
        std::string url;
        const char* account;
        const char* password;
        int code;
    };
    const std::string unreachable =
        "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/sso/login";
    const Case cases[] = {
        {"signed in", standIn.LoginUrl(), "alice", "alice-pw-7f3k", VSSO_OK},
        {"by account number", standIn.LoginUrl(), "10002", "bob-pw-91xq", VSSO_OK},
        {"wrong password", standIn.LoginUrl(), "alice", "not-her-pw", VSSO_WRONG_PASSWORD},
        {"unknown account", standIn.LoginUrl(), "mallory", "x", VSSO_UNKNOWN_ACCOUNT},
        {"account refused", standIn.LoginUrl(), "carol", "x", VSSO_ACCOUNT_LOCKED},
        {"server unreachable", unreachable, "alice", "alice-pw-7f3k", VSSO_NETWORK_FAILURE},
        {"server error", serverError.LoginUrl(), "alice", "alice-pw-7f3k", VSSO_NETWORK_FAILURE},
        {"answer not understood", brokenReply.LoginUrl(), "alice", "alice-pw-7f3k", VSSO_BAD_REPLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        home.WriteSettings("LoginUrl=" + c.url + "\n");
        Host host;  // reads the settings when it initialises
        EXPECT_EQ(host.Login(c.account, c.password, SSO::kLoginTypedPassword), c.code);
        SSO::CQUserInfo user;
        EXPECT_EQ(host.manager.GetLoginUser(user), c.code == VSSO_OK);
        if (c.code == VSSO_OK) {
            EXPECT_EQ(user.account, c.account[0] == 'a' ? L"10001" : L"10002");
        } else {
            const std::string error = host.manager.LastError();
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(error.find(c.password), std::string::npos);
        }
    }
}

// The user's proxy carries the login: the endpoint itself is out of reach
// directly, the stand-in answers as a proxy.
TEST(SsoComponent, TheLoginGoesThroughTheUsersProxy) {
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    SignInHome home;
    SsoStandIn standIn(kScenario);
    home.WriteSettings("LoginUrl=http://127.0.0.1:" + std::to_string(UnusedPort()) +
                       "/sso/login\n");
    Host host;
    tagRegSetting settings;
    settings.proxy_type = 3;  // HTTP
    settings.proxy_ip = "127.0.0.1";
    settings.proxy_port = standIn.LoginPort();
    host.manager.SetProxy(settings);
    EXPECT_EQ(host.Login("alice", "alice-pw-7f3k", SSO::kLoginTypedPassword), VSSO_OK);
    EXPECT_NE(standIn.Stats().find("\"proxied\": 1"), std::string::npos) << standIn.Stats();

    settings.proxy_type = 0;  // none of its own: straight to the endpoint, which is not there
    host.manager.SetProxy(settings);
    EXPECT_EQ(host.Login("alice", "alice-pw-7f3k", SSO::kLoginTypedPassword), VSSO_NETWORK_FAILURE);
}

// The password travels in the login's body: plain http only to this
// machine's own address (a stand-in), https everywhere else. Read as libcurl
// reads the address, so a name that only looks like 127.0.0.1 is not it.
TEST(SsoLoginEndpoint, PlainHttpOnlyForThisMachinesOwnAddress) {
    using vsso::LoginEndpoint;
    const std::pair<const char*, LoginEndpoint> cases[] = {
        {"https://login.example/sso/login", LoginEndpoint::Https},
        {"HTTPS://login.example/sso/login", LoginEndpoint::Https},
        {"https://127.0.0.1:8443/sso/login", LoginEndpoint::Https},
        {"http://login.example/sso/login", LoginEndpoint::PlainHttp},
        {"http://192.0.2.10:8080/sso/login", LoginEndpoint::PlainHttp},
        {"http://10.0.0.1/sso/login", LoginEndpoint::PlainHttp},
        {"http://127.0.0.1.login.example/sso", LoginEndpoint::PlainHttp},
        {"http://127.0.0.1@login.example/sso", LoginEndpoint::PlainHttp},
        {"http://localhost.login.example/sso", LoginEndpoint::PlainHttp},
        {"http://[::2]/sso", LoginEndpoint::PlainHttp},
        {"http://127.0.0.1:8080/sso/login", LoginEndpoint::LoopbackHttp},
        {"http://127.45.6.7/sso", LoginEndpoint::LoopbackHttp},
        {"HTTP://LOCALHOST:1/sso", LoginEndpoint::LoopbackHttp},
        {"http://[::1]:8080/sso", LoginEndpoint::LoopbackHttp},
        {"http://user@127.0.0.1/sso", LoginEndpoint::LoopbackHttp},
        {"ftp://127.0.0.1/sso", LoginEndpoint::Unusable},
        {"file:///etc/passwd", LoginEndpoint::Unusable},
        {"login.example/sso", LoginEndpoint::Unusable},
        {"http://", LoginEndpoint::Unusable},
        {"", LoginEndpoint::Unusable},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(vsso::JudgeLoginEndpoint(url), expected);
        EXPECT_EQ(vsso::LoginEndpointTaken(expected),
                  expected == LoginEndpoint::Https || expected == LoginEndpoint::LoopbackHttp);
    }
}

// A plain http login server elsewhere is refused before anything is sent,
// with its own code and the reason in the component's words.
TEST(SsoComponent, APlainHttpLoginServerElsewhereIsRefusedBeforeAnythingIsSent) {
    SignInHome home;
    home.WriteSettings("LoginUrl=http://192.0.2.10/sso/login\n");
    Host host;
    EXPECT_EQ(host.Login("alice", "alice-pw-7f3k", SSO::kLoginTypedPassword), -1000);
    EXPECT_EQ(host.manager.LastStartCode(), VSSO_INSECURE_ENDPOINT);
    EXPECT_NE(host.manager.LastError().find("https"), std::string::npos)
        << host.manager.LastError();
    EXPECT_EQ(host.Count(), 0u) << "no login ran";
}

TEST(SsoComponent, WithoutALoginServerOrAnAccountNothingStarts) {
    SignInHome home;
    Host host;
    EXPECT_EQ(host.Login("alice", "pw", SSO::kLoginTypedPassword), -1000);
    EXPECT_NE(host.manager.LastError().find("LoginUrl"), std::string::npos);
}

TEST(SsoComponent, ARememberedLoginKeepsATokenNeverThePassword) {
    SignInHome home;
    SsoStandIn standIn(kScenario);
    home.WriteSettings(standIn.Settings());
    {
        Host host;
        ASSERT_EQ(host.Login("alice", "alice-pw-7f3k", SSO::kLoginTypedPassword, true, true),
                  VSSO_OK);
    }
    struct stat info {};
    ASSERT_EQ(stat(home.StorePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string stored = ReadFile(home.StorePath());
    EXPECT_NE(stored.find("10001\talice\tAlice\t1\t1\t"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("alice-pw-7f3k"), std::string::npos);

    // A later program logs in with the saved login, no password.
    Host later;
    SSO::CQUserInfo automatic;
    ASSERT_TRUE(later.manager.AutoLoginAccount(automatic));
    EXPECT_EQ(automatic.accountValue, L"alice");
    EXPECT_EQ(later.Login("alice", "", SSO::kLoginSavedPassword), VSSO_OK);
    const auto stored2 = later.manager.StoredAccounts();
    ASSERT_EQ(stored2.size(), 1u);
    EXPECT_TRUE(stored2[0].autoLogin);
    EXPECT_NE(standIn.Stats().find(R"({"account": "alice", "kind": "saved", "result": 0})"),
              std::string::npos);

    // Forgotten: no saved login any more, and it fails at once.
    EXPECT_TRUE(later.manager.ForgetAccount(L"alice"));
    EXPECT_FALSE(later.manager.AutoLoginAccount(automatic));
    EXPECT_EQ(later.Login("alice", "", SSO::kLoginSavedPassword), VSSO_NO_SAVED_LOGIN);
}

TEST(SsoComponent, AStoreOthersCanReadIsRefusedAndADamagedOneReplaced) {
    SignInHome home;
    SsoStandIn standIn(kScenario);
    home.WriteSettings(standIn.Settings());
    {
        Host host;
        ASSERT_EQ(host.Login("bob", "bob-pw-91xq", SSO::kLoginTypedPassword, true, true), VSSO_OK);
    }
    const auto store = home.StorePath();
    const std::string before = ReadFile(store);
    chmod(store.c_str(), 0644);
    {
        Host host;
        EXPECT_TRUE(host.manager.StoredAccounts().empty());
        EXPECT_NE(host.manager.LastError().find("chmod 600"), std::string::npos);
        SSO::CQUserInfo automatic;
        EXPECT_FALSE(host.manager.AutoLoginAccount(automatic));
        EXPECT_EQ(host.Login("bob", "", SSO::kLoginSavedPassword), VSSO_NO_SAVED_LOGIN);
        // Signing in still works; nothing is written into the unsafe store.
        EXPECT_EQ(host.Login("alice", "alice-pw-7f3k", SSO::kLoginTypedPassword, true), VSSO_OK);
    }
    EXPECT_EQ(ReadFile(store), before);

    chmod(store.c_str(), 0600);
    std::ofstream(store) << "ferrovane-sso-accounts 1\nnot\ta\tvalid\tline\n";
    Host host;
    EXPECT_TRUE(host.manager.StoredAccounts().empty());
    EXPECT_NE(host.manager.LastError().find("damaged"), std::string::npos);
    EXPECT_EQ(host.Login("alice", "alice-pw-7f3k", SSO::kLoginTypedPassword, true), VSSO_OK);
    EXPECT_EQ(host.manager.StoredAccounts().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(store.parent_path() / "accounts.damaged"));
}

// Another program of this user signed in: listed as signed in elsewhere and
// open to a quick login, until that program ends.
TEST(SsoComponent, TwoProgramsSeeEachOthersSession) {
    SignInHome home;
    SsoStandIn standIn(kScenario);
    home.WriteSettings(standIn.Settings());
    testing::OtherSignedInProgram other(SSO_SESSION_HOLDER, "bob", "bob-pw-91xq");
    ASSERT_EQ(other.FirstLine(), "signed-in 0\n");

    Host host;
    const auto elsewhere = host.manager.AccountsSignedInElsewhere();
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].account, L"10002");
    EXPECT_EQ(host.Login("bob", "", SSO::kLoginQuick), VSSO_OK);
    // This program's own session is not "elsewhere" for itself.
    EXPECT_EQ(host.manager.AccountsSignedInElsewhere().size(), 1u);

    other.End();
    EXPECT_TRUE(host.manager.AccountsSignedInElsewhere().empty());
    EXPECT_EQ(host.Login("bob", "", SSO::kLoginQuick), VSSO_NO_SAVED_LOGIN);
}

// A writer killed at any moment leaves the old store or the new one.
TEST(SsoComponent, AKillDuringAWriteLeavesTheOldOrTheNewStore) {
    SignInHome home;
    const auto folder = vsso::StoreFolder();
    vsso::AccountStore store(folder);
    std::string error;
    vsso::StoredAccount first{"10001", "alice", "Alice", true, true, std::string(32, 'a')};
    ASSERT_TRUE(store.Put(first, error));
    for (int round = 0; round < 12; ++round) {
        const pid_t writer = fork();
        if (writer == 0) {
            for (int i = 0;; ++i) {
                vsso::StoredAccount next{std::to_string(20000 + i % 50),
                                         "user" + std::to_string(i % 50),
                                         std::string(200, 'n'),
                                         true,
                                         i % 2 == 0,
                                         std::string(64, 'b')};
                std::string ignored;
                store.Put(next, ignored);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 7));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        std::vector<vsso::StoredAccount> accounts;
        ASSERT_EQ(store.Load(accounts), vsso::StoreState::Ok) << "round " << round;
        EXPECT_FALSE(accounts.empty());
    }
    struct stat info {};
    ASSERT_EQ(stat(store.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace ferrovane::testing
