// The login module on the real bus with the real component (an installed
// copy named by sso.conf) against the stand-in's login endpoint and
// account-flag server; the configuration module takes the account for the
// installer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "SsoStandIn.h"
#include "login/SSOModule.h"
#include "platform/TextConversion.h"
#include "tests/storage/ConfigModuleTestSupport.h"

namespace ferrovane {
namespace {

using testing::SignInHome;
using testing::SsoStandIn;

// Flag bytes with bits 49, 64, 77 and 138 set.
constexpr const char* kAliceFlags =
    "0000000000004000800400000000000000"
    "20";

std::string Scenario(const std::string& extra = "") {
    return std::string(R"({
      "accounts": [
        {"account": "alice", "uin": "10001", "password": "alice-pw-7f3k", "nick": "Alice",
         "flags": ")") +
           kAliceFlags + R"("},
        {"account": "big", "uin": "98765432109", "password": "big-pw-0k2m"}],
      "failures": {"carol": 5})" +
           extra + "}";
}

// Database, login and configuration modules with a UI-side recorder.
class LoginProgram {
public:
    // `settings` replaces the stand-in's own sso.conf lines when given.
    LoginProgram(SignInHome& signInHome, const SsoStandIn& standIn, std::string settings = "")
        : home(signInHome), m_runtime("XDG_RUNTIME_DIR", m_runtimeFolder.Path().string()) {
        if (settings.empty()) settings = standIn.Settings();
        home.WriteSettings(settings + "Library=" + VSSO_LIBRARY + "\n");
    }
    ~LoginProgram() { m_window.Destroy(); }

    void Start(bool withConfig = false) {
        CRootParts parts;
        PutModule<CZELDBModule>(parts, ModuleSlot::Database);
        PutModule<CSSOModule>(parts, ModuleSlot::Login);
        if (withConfig) PutModule<CZELConfigModule>(parts, ModuleSlot::Config);
        m_window.Create(std::move(parts), [&](Tarsk::CBaseWnd& window) {
            recorder.Watch(window, {ev::kLoginResponse, ev::kLogoutResponse, ev::kLoginUiNotify,
                                    ev::kLatestVersionPolicyRequest});
        });
    }

    void Login(const std::string& account, const std::string& password, int type = 2,
               bool remember = false, bool automatic = false) {
        SSO::CQUserInfo user;
        user.accountValue = platform::Utf8ToWide(account);
        user.password =
            SecretBytes(reinterpret_cast<const unsigned char*>(password.data()), password.size());
        user.rememberPassword = remember;
        user.autoLogin = automatic;
        auto request = MakeEvent<ev::kLoginRequest>(std::move(user));
        request->value1 = type;
        CEventHub::Instance().Publish(request);
    }

    // The next LoginResponse (waits up to 15 s: a silent flag server takes 5).
    bool WaitForLogin(std::size_t count = 1) {
        return recorder.WaitFor(ev::kLoginResponse, count, std::chrono::seconds(15));
    }

    testing::ProgramFolder program;
    SignInHome& home;
    testing::CUiRecorder recorder;

private:
    testing::TempFolder m_runtimeFolder;
    testing::EnvironmentOverride m_runtime;
    Tarsk::CBaseWnd m_window;
};

TEST(SSOModule, AFailureCodeComesThroughWithoutFlagsAndNoPasswordIsLogged) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    LoginProgram app(home, standIn);
    app.Start();
    struct Case {
        const char* account;
        const char* password;
        int code;
    };
    const Case cases[] = {
        {"carol", "carol-pw-5z", 5}, {"alice", "wrong-pw-8u", 1}, {"nobody", "nb-pw-2q", 2}};
    std::size_t count = 0;
    for (const auto& c : cases) {
        app.Login(c.account, c.password);
        ASSERT_TRUE(app.WaitForLogin(++count)) << c.account;
        const auto& last = app.recorder.Last(ev::kLoginResponse);
        EXPECT_EQ(last->code, c.code) << c.account;
        const auto result = app.recorder.LastValue<ev::kLoginResponse>();
        EXPECT_TRUE(result.user.account.empty());
        EXPECT_TRUE(result.flagsA.empty());
        EXPECT_TRUE(result.flagsB.empty());
    }
    const std::string log = app.program.Log();
    for (const auto& c : cases) EXPECT_EQ(log.find(c.password), std::string::npos);
    EXPECT_NE(standIn.Stats().find("\"flag_queries\": []"), std::string::npos);
}

// A requested login that the component does not start ends in a result with
// the component's code, so whoever asked is not left waiting.
TEST(SSOModule, ARequestTheComponentDoesNotStartEndsInAResult) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    struct Case {
        const char* what;
        bool withLoginServer;
        int type;
        int code;
    };
    const Case cases[] = {{"no login server set", false, 2, -2},
                          {"a login kind the component does not know", true, 7, -2}};
    for (const auto& c : cases) {
        LoginProgram app(home, standIn, c.withLoginServer ? "" : "FlagServerHost=127.0.0.1\n");
        app.Start();
        app.Login("alice", "alice-pw-7f3k", c.type);
        ASSERT_TRUE(app.WaitForLogin()) << c.what;
        EXPECT_EQ(app.recorder.Last(ev::kLoginResponse)->code, c.code) << c.what;
        EXPECT_TRUE(app.recorder.LastValue<ev::kLoginResponse>().user.account.empty()) << c.what;
        EXPECT_EQ(app.program.Log().find("alice-pw-7f3k"), std::string::npos) << c.what;
    }
}

TEST(SSOModule, ASuccessfulLoginCarriesTheAccountAndItsFlags) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    LoginProgram app(home, standIn);
    app.Start();
    app.Login("alice", "alice-pw-7f3k");
    ASSERT_TRUE(app.WaitForLogin());
    EXPECT_EQ(app.recorder.Last(ev::kLoginResponse)->code, 0);
    const auto result = app.recorder.LastValue<ev::kLoginResponse>();
    EXPECT_EQ(result.user.account, L"10001");
    EXPECT_EQ(result.user.nickName, L"Alice");
    EXPECT_EQ(result.flagsA, (std::vector<int>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(result.flagsB, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_NE(standIn.Stats().find("\"flag_queries\": [10001]"), std::string::npos);
}

TEST(SSOModule, AnAccountThatIsNotA32BitNumberQueriesWithZero) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    LoginProgram app(home, standIn);
    app.Start();
    app.Login("big", "big-pw-0k2m");
    ASSERT_TRUE(app.WaitForLogin());
    EXPECT_EQ(app.recorder.Last(ev::kLoginResponse)->code, 0);
    EXPECT_EQ(app.recorder.LastValue<ev::kLoginResponse>().user.account, L"98765432109");
    EXPECT_NE(standIn.Stats().find("\"flag_queries\": [0]"), std::string::npos);
}

// The flag server is read from sso.conf at each query: one program, a flag
// server of another stand-in (or none) per case.
TEST(SSOModule, AFailedFlagQueryStillLogsIn) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    LoginProgram app(home, standIn);
    app.Start();
    std::size_t count = 0;
    for (const char* mode : {"close", "garbage", "huge_length", "unreachable"}) {
        SCOPED_TRACE(mode);
        SsoStandIn flags(Scenario(std::string(R"(, "flag_mode": ")") + mode + "\""));
        const int port =
            std::string(mode) == "unreachable" ? testing::UnusedPort() : flags.FlagPort();
        home.WriteSettings(std::regex_replace(standIn.Settings(),
                                              std::regex("FlagServerPort=[0-9]+"),
                                              "FlagServerPort=" + std::to_string(port)) +
                           "Library=" + VSSO_LIBRARY + "\n");
        app.Login("alice", "alice-pw-7f3k");
        ASSERT_TRUE(app.WaitForLogin(++count));
        EXPECT_EQ(app.recorder.Last(ev::kLoginResponse)->code, 0);
        const auto result = app.recorder.LastValue<ev::kLoginResponse>();
        EXPECT_EQ(result.user.account, L"10001");
        EXPECT_TRUE(result.flagsA.empty());
        EXPECT_TRUE(result.flagsB.empty());
    }
    const std::string log = app.program.Log();
    EXPECT_NE(log.find("Failed to decrypt[-2]"), std::string::npos);
    EXPECT_NE(log.find("connect failed with error111"), std::string::npos);
    EXPECT_EQ(log.find("alice-pw-7f3k"), std::string::npos);
}

TEST(SSOModule, AStoredAutoLoginAccountSignsInAtStartWithoutInput) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    {
        LoginProgram first(home, standIn);
        first.Start();
        first.Login("alice", "alice-pw-7f3k", 2, true, true);
        ASSERT_TRUE(first.WaitForLogin());
        ASSERT_EQ(first.recorder.Last(ev::kLoginResponse)->code, 0);
    }
    LoginProgram app(home, standIn);
    app.Start();  // no request: the module signs in by itself
    ASSERT_TRUE(app.WaitForLogin());
    EXPECT_EQ(app.recorder.Last(ev::kLoginResponse)->code, 0);
    const auto result = app.recorder.LastValue<ev::kLoginResponse>();
    EXPECT_EQ(result.user.account, L"10001");
    EXPECT_EQ(result.flagsA.size(), 6u);
    const std::string stats = standIn.Stats();
    EXPECT_NE(stats.find(R"({"account": "alice", "kind": "saved", "result": 0})"),
              std::string::npos);
    // Exactly one attempt at start.
    EXPECT_FALSE(app.recorder.WaitFor(ev::kLoginResponse, 2, std::chrono::milliseconds(300)));
}

TEST(SSOModule, AnAccountSignedInElsewhereIsUsedForAQuickLoginAtStart) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    home.WriteSettings(standIn.Settings());
    testing::OtherSignedInProgram other(SSO_SESSION_HOLDER, "alice", "alice-pw-7f3k");
    ASSERT_EQ(other.FirstLine(), "signed-in 0\n");
    {
        LoginProgram app(home, standIn);
        app.Start();
        ASSERT_TRUE(app.WaitForLogin());
        EXPECT_EQ(app.recorder.Last(ev::kLoginResponse)->code, 0);
        EXPECT_EQ(app.recorder.LastValue<ev::kLoginResponse>().user.account, L"10001");
        EXPECT_NE(app.program.Log().find("[CSSOModule::SSOInit] Prepare fast login."),
                  std::string::npos);

        // The account lists: nothing stored, alice signed in elsewhere.
        CEventHub::Instance().Publish(
            MakeEvent<ev::kLoginAccountListUpdate>(tagLoginAccountLists{}));
        ASSERT_TRUE(app.recorder.WaitFor(ev::kLoginUiNotify));
        const auto lists = app.recorder.LastValue<ev::kLoginUiNotify>();
        EXPECT_TRUE(lists.stored.empty());
        ASSERT_EQ(lists.signedInElsewhere.size(), 1u);
        EXPECT_EQ(lists.signedInElsewhere[0].account, L"10001");
    }
}

// The installer gets "/uin <account>" after a login and no account after the logout.
TEST(SSOModule, TheInstallerGetsTheAccountUntilTheLogout) {
    SsoStandIn standIn(Scenario());
    SignInHome home;
    LoginProgram app(home, standIn);
    const auto downloads = app.program.Path() / "downloads";
    const auto record = app.program.Path() / "arguments.txt";
    const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                  ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                                  record.string() + "\"\n";
    testing::WriteWholeFile(downloads / "setup.exe", installer);
    {
        CZELDBModule database;
        database.OpenDatabases();
        tagConfigTask setup = testing::ConfigTask("http://h/setup.exe", "setup.exe",
                                                  installer.size(), "1", kInstallerFileType);
        setup.md5 = testing::Md5Hex(installer);
        database.SaveConfigTasks({setup});
        database.SetRegCommon("download_path", downloads.string() + "/");
    }
    app.Start(true);
    CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kLatestVersionPolicyRequest));
    app.Login("alice", "alice-pw-7f3k");
    ASSERT_TRUE(app.WaitForLogin());
    ASSERT_EQ(app.recorder.Last(ev::kLoginResponse)->code, 0);

    auto launch = [&] {
        std::filesystem::remove(record);
        CEventHub::Instance().Publish(MakeEvent<ev::kLaunchSetup>());
        EXPECT_TRUE(platform::PumpMessagesUntil([&] { return std::filesystem::exists(record); },
                                                std::chrono::seconds(10)));
        return testing::ReadWholeFile(record);
    };
    EXPECT_NE(launch().find("/uin\n10001\n"), std::string::npos);

    CEventHub::Instance().Publish(MakeEvent<ev::kLogoutRequest>());
    ASSERT_TRUE(app.recorder.WaitFor(ev::kLogoutResponse));
    EXPECT_EQ(app.recorder.Last(ev::kLogoutResponse)->code, 0);
    EXPECT_EQ(launch().find("/uin"), std::string::npos);
}

}  // namespace
}  // namespace ferrovane
