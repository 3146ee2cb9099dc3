// The report module's decisions, driven through the real event hub: requests
// reach a stand-in root that records them, replies are published as the root
// publishes them, limits are read where the download module reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "model/EventPayloads.h"
#include "model/RemotePolicy.h"
#include "model/UserInfo.h"
#include "net/PolicyEvents.h"
#include "net/SpeedSchedule.h"
#include "net/ZELReportModule.h"
#include "tests/support/Await.h"

namespace ferrovane {
namespace {

using namespace std::chrono_literals;

// Keeps every payload it is given (the hub calls it under its lock).
class Sink : public IEventReceiver {
public:
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override {
        std::lock_guard lock(m_lock);
        m_payloads.push_back(payload);
    }
    std::vector<PayloadPtr> Taken() {
        std::lock_guard lock(m_lock);
        return m_payloads;
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_payloads.clear();
    }
    std::vector<PayloadPtr> WithId(std::int32_t id) {
        std::vector<PayloadPtr> found;
        for (const auto& p : Taken())
            if (p->id == id) found.push_back(p);
        return found;
    }

private:
    std::mutex m_lock;
    std::vector<PayloadPtr> m_payloads;
};

class FakeData : public IReportData {
public:
    bool Statistic(tagZELStatistic& statistic) override {
        std::lock_guard lock(m_lock);
        statistic = m_statistic;
        return true;
    }
    std::string GameVersion() override { return "1.2.3"; }
    void FinishedLists(std::vector<std::string>& finished,
                       std::vector<std::string>& failed) override {
        finished = {"http://files/a/game.bin"};
        failed.clear();
    }
    tagRegSetting Setting() override {
        std::lock_guard lock(m_lock);
        return m_setting;
    }
    void SetStatistic(const tagZELStatistic& statistic) {
        std::lock_guard lock(m_lock);
        m_statistic = statistic;
    }
    void SetSetting(const tagRegSetting& setting) {
        std::lock_guard lock(m_lock);
        m_setting = setting;
    }

private:
    std::mutex m_lock;
    tagZELStatistic m_statistic;
    tagRegSetting m_setting;
};

// The report module, counting the events its worker has handled.
class CountingModule : public CZELReportModule {
public:
    std::atomic<int> handled{0};
    testing::Signal changed;

protected:
    void OnThreadEvent(std::shared_ptr<CBasicCallBackInfo> payload) override {
        CZELReportModule::OnThreadEvent(std::move(payload));
        ++handled;
        changed.Notify();
    }
};

tagConfigLoaded PolicyConfig() {
    tagConfigLoaded loaded;
    auto& c = loaded.config;
    c.secret_id = 7;
    c.ip_policy = 1;
    c.ip_policy_url = "http://policy.test/ip";
    c.uin_policy = 1;
    c.uin_policy_url = "http://policy.test/uin";
    c.viva_policy_open_url = "http://policy.test/viva/open";
    c.viva_policy_close_url = "http://policy.test/viva/close";
    c.realtime_report = 1;
    c.realtime_report_policy_url = "http://policy.test/realtime";
    c.action_report = 1;
    c.action_report_url = "http://policy.test/actions";
    c.update_bulletin = 1;
    c.update_bulletin_url = "http://policy.test/bulletin";
    loaded.reg.session_id = "0123456789abcdef0123456789abcdef";
    return loaded;
}

class ReportModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        CEventHub::Instance().SetBridges(&root, &ui);
        CEventHub::Instance().Subscribe(ev::kDownloadSetSpeed, &download);
        CEventHub::Instance().Subscribe(ev::kLatestVersionInfo, &download);
        module = std::make_unique<CountingModule>();
        module->SetReportData(data);
    }
    void TearDown() override {
        StopModule();
        CEventHub::Instance().Forget(&download);
        CEventHub::Instance().SetBridges(nullptr, nullptr);
    }
    void StopModule() {
        if (!module) return;
        module->Stop();
        module->StopThread();  // serves what was queued first
    }
    // A new module and empty sinks, for one more case of a table.
    void Restart() {
        StopModule();
        module = std::make_unique<CountingModule>();
        module->SetReportData(data);
        root.Clear();
        ui.Clear();
        download.Clear();
        m_sent = 0;
        Start();
    }

    // Publishes an event the module handles and waits until it has.
    void Send(const PayloadPtr& payload) {
        const int expected = ++m_sent;
        CEventHub::Instance().Publish(payload);
        ASSERT_TRUE(module->changed.WaitUntil([&] { return module->handled.load() >= expected; }))
            << std::hex << payload->id;
    }
    void Configure(const tagConfigLoaded& loaded = PolicyConfig()) {
        Send(MakeEvent<ev::kConfigLoaded>(loaded));
    }
    void Login(const std::wstring& account, std::vector<int> flagsA = {}) {
        tagLoginResult login;
        login.user.account = account;
        login.flagsA = std::move(flagsA);
        Send(MakeEvent<ev::kLoginResponse>(login));
    }
    // Answers the latest request with this id as the root would.
    // The reply as the network client delivers it; `verifiedHttps` as the
    // client found the connection.
    PayloadPtr Answer(std::int32_t requestId, const std::string& body, bool verifiedHttps = false) {
        const auto requests = root.WithId(requestId);
        EXPECT_FALSE(requests.empty()) << std::hex << requestId;
        if (requests.empty()) return nullptr;
        std::shared_ptr<CBasicCallBackInfo> reply(requests.back()->Clone());
        PolicyRecord(reply)->response = body;
        PolicyRecord(reply)->authenticated = verifiedHttps;
        reply->id = requestId + 1;
        Send(reply);
        return requests.back();
    }
    std::vector<platform::DWORD> Limits() {
        std::vector<platform::DWORD> limits;
        for (const auto& p : download.WithId(ev::kDownloadSetSpeed))
            limits.push_back(*EventValue<ev::kDownloadSetSpeed>(p));
        return limits;
    }
    std::string LastSource() {
        const auto all = download.WithId(ev::kDownloadSetSpeed);
        return all.empty() ? "" : all.back()->text;
    }
    void Start() { module->Start(); }

    Sink root, ui, download;
    std::shared_ptr<FakeData> data = std::make_shared<FakeData>();
    std::unique_ptr<CountingModule> module;
    int m_sent = 0;
};

const char* kSpeedUp800 = R"({"retcode":0,"object":{"speedup":true,"speedtype":1,"speed":800}})";
const char* kViva900 = R"({"retcode":0,"object":{"speedup":true,"speedtype":2,"speed":900}})";

TEST_F(ReportModuleTest, NoPoliciesGiveTheDefaultLimit) {
    Start();
    auto config = PolicyConfig();
    config.config.ip_policy = 0;
    Configure(config);
    EXPECT_TRUE(root.Taken().empty());
    Send(MakeEvent<ev::kDownloadStart>());
    Send(MakeEvent<ev::kDownloadTaskStarted>());
    EXPECT_EQ(Limits(), (std::vector<platform::DWORD>{1000, 1000}));
    EXPECT_EQ(LastSource(), kLimitSourceDefault);
}

TEST_F(ReportModuleTest, IpSpeedUpAndTheSmallerUserLimit) {
    Start();
    Configure();
    const auto request = root.WithId(ev::kIpPolicyRequest);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(PolicyRecord(request[0])->url, "http://policy.test/ip");
    Answer(ev::kIpPolicyRequest, kSpeedUp800);
    EXPECT_EQ(Limits().back(), 800u);
    EXPECT_EQ(LastSource(), kLimitSourceIp);
    tagRegSetting setting;
    setting.download_limit = true;
    setting.download_speed = 300;
    Send(MakeEvent<ev::kSettingSaved>(setting));
    EXPECT_EQ(Limits().back(), 300u);
    EXPECT_EQ(LastSource(), kLimitSourceUser);
    setting.download_limit = false;
    Send(MakeEvent<ev::kSettingSaved>(setting));
    EXPECT_EQ(Limits().back(), 800u) << "a cleared user limit gives the granted speed back";
    EXPECT_TRUE(root.WithId(ev::kVivaOpenPolicyRequest).empty());
}

TEST_F(ReportModuleTest, StoredUserLimitHoldsFromTheStart) {
    tagRegSetting setting;
    setting.download_limit = true;
    setting.download_speed = 200;
    data->SetSetting(setting);
    Start();
    Configure();
    Answer(ev::kIpPolicyRequest, kSpeedUp800);
    EXPECT_EQ(Limits().back(), 200u);
}

// The player's new limit can reach the module before the configuration does
// (the UI answers the configuration at once); the stored setting read then is
// older and must not undo it.
TEST_F(ReportModuleTest, ASavedLimitThatComesBeforeTheConfigurationStays) {
    Start();
    tagRegSetting chosen;
    chosen.download_limit = true;
    chosen.download_speed = 250;
    Send(MakeEvent<ev::kSettingSaved>(chosen));
    Configure();  // the stored setting still has no limit
    Answer(ev::kIpPolicyRequest, kSpeedUp800);
    EXPECT_EQ(Limits().back(), 250u);
    EXPECT_EQ(LastSource(), kLimitSourceUser);
}

// A window of the player's schedule that opens and closes while the module
// runs: the limit follows the clock, never before the boundary.
TEST_F(ReportModuleTest, TheScheduleChangesTheLimitAtItsBoundaries) {
    using Clock = std::chrono::system_clock;
    const auto clock = [](Clock::time_point when) {
        const int second = LocalSecondOfDay(Clock::to_time_t(when));
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60,
                      second % 60);
        return std::string(text);
    };
    Start();
    Configure();
    Answer(ev::kIpPolicyRequest, kSpeedUp800);
    const auto opens =
        std::chrono::ceil<std::chrono::seconds>(Clock::now()) + std::chrono::seconds(2);
    const auto closes = opens + std::chrono::seconds(2);
    tagRegSetting setting;
    setting.speed_schedule = clock(opens) + "-" + clock(closes) + "=300";
    Send(MakeEvent<ev::kSettingSaved>(setting));

    ASSERT_TRUE(
        testing::PollUntil([&] { return Limits().back() == 300u; }, std::chrono::seconds(30)))
        << setting.speed_schedule;
    EXPECT_GE(Clock::now(), opens);
    EXPECT_EQ(LastSource(), kLimitSourceSchedule);
    ASSERT_TRUE(
        testing::PollUntil([&] { return Limits().back() == 800u; }, std::chrono::seconds(30)));
    EXPECT_GE(Clock::now(), closes);
    EXPECT_EQ(LastSource(), kLimitSourceIp);
}

TEST_F(ReportModuleTest, AccountVivaWhileNotDownloadingChangesNothing) {
    Start();
    Configure();
    Login(L" 12345 ");
    const auto request = root.WithId(ev::kUinPolicyRequest);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_NE(PolicyRecord(request[0])->request.find(R"("uin":"12345")"), std::string::npos);
    Answer(ev::kUinPolicyRequest, kViva900);
    EXPECT_TRUE(root.WithId(ev::kVivaOpenPolicyRequest).empty());
    EXPECT_TRUE(Limits().empty());
}

TEST_F(ReportModuleTest, PauseClosesAnOpenVivaLineAndTheReplyDecides) {
    struct Case {
        const char* reply;
        bool stillOpen;
    };
    for (const Case& c :
         {Case{R"({"retcode":0})", false}, Case{R"({"retcode":4})", true}, Case{"<html>", true}}) {
        SCOPED_TRACE(c.reply);
        Restart();
        Configure();
        Login(L"12345");
        Send(MakeEvent<ev::kDownloadStart>());
        Answer(ev::kUinPolicyRequest, kViva900);
        const auto open = root.WithId(ev::kVivaOpenPolicyRequest);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0]->value1, 900);
        Answer(ev::kVivaOpenPolicyRequest, R"({"retcode":0,"object":{"dial_acct":"dial-1"}})");
        ASSERT_FALSE(Limits().empty());
        EXPECT_EQ(Limits().back(), 900u);
        const auto limitsBefore = Limits().size();

        Send(MakeEvent<ev::kDownloadPause>());
        const auto close = root.WithId(ev::kVivaClosePolicyRequest);
        ASSERT_EQ(close.size(), 1u);
        EXPECT_EQ(close[0]->value1, 0);
        const std::string& body = PolicyRecord(close[0])->request;
        EXPECT_NE(body.find(R"("state":"pause")"), std::string::npos) << body;
        EXPECT_NE(body.find(R"("dial_acct":"dial-1")"), std::string::npos) << body;
        Answer(ev::kVivaClosePolicyRequest, c.reply);
        EXPECT_EQ(Limits().size(), limitsBefore) << "a close with limit 0 sets no limit";
        // A line still open is closed again at the exit; a closed one is not.
        Send(MakeEvent<ev::kAppExitNotify>());
        EXPECT_EQ(root.WithId(ev::kVivaClosePolicyRequest).size(), c.stillOpen ? 2u : 1u);
    }
}

TEST_F(ReportModuleTest, AccountGrantEndsWithTheLogoutAndTheExitDialogSetsTheUserLimit) {
    Start();
    Configure();
    Answer(ev::kIpPolicyRequest, kSpeedUp800);
    Login(L"12345", {0, 1});
    Answer(ev::kUinPolicyRequest,
           R"({"retcode":0,"object":{"speedup":true,"speedtype":1,"speed":1500}})");
    EXPECT_EQ(Limits().back(), 1500u);
    EXPECT_EQ(LastSource(), kLimitSourceAccount);
    Send(MakeEvent<ev::kLogoutResponse>(1ul));  // a failed logout changes nothing
    EXPECT_EQ(Limits().back(), 1500u);
    Send(MakeEvent<ev::kLogoutResponse>(0ul));
    EXPECT_EQ(Limits().back(), 800u);
    EXPECT_EQ(LastSource(), kLimitSourceIp);
    auto exitChoice = MakeEvent<ev::kExitDialogResult>();
    exitChoice->value1 = 100;
    Send(exitChoice);
    EXPECT_EQ(Limits().back(), 100u);
    EXPECT_EQ(LastSource(), kLimitSourceUser);
}

TEST_F(ReportModuleTest, LoginBeforeTheConfigurationIsHandledRightAfterIt) {
    Start();
    Login(L"12345");
    EXPECT_TRUE(root.Taken().empty());
    Configure();
    const auto posted = root.Taken();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0]->id, ev::kIpPolicyRequest);
    EXPECT_EQ(posted[1]->id, ev::kUinPolicyRequest);
}

TEST_F(ReportModuleTest, RealtimeSpeedChangeReappliesTheLimit) {
    Start();
    Configure();
    Answer(ev::kIpPolicyRequest, kSpeedUp800);
    tagZELStatistic statistic;
    statistic.last_report_time = 5;
    statistic.total_size = 4096;
    statistic.downloaded_this_run = 2048;
    statistic.run_time = 2;
    data->SetStatistic(statistic);
    Send(MakeEvent<ev::kRealtimeReportPolicyRequest>());
    Send(MakeEvent<ev::kRealtimeReportPolicyRequest>());
    ASSERT_EQ(root.WithId(ev::kRealtimeReportPolicyRequest).size(), 1u)
        << "no new statistics, no second report";
    Answer(ev::kRealtimeReportPolicyRequest, R"({"retcode":0,"object":{"speed":250}})");
    EXPECT_EQ(Limits().back(), 250u);
    EXPECT_EQ(LastSource(), kLimitSourceRealtime);
}

TEST_F(ReportModuleTest, BadUrlsAndPortsSendNothing) {
    struct Case {
        const char* name;
        std::function<void(tagConfigCommon&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no scheme", [](tagConfigCommon& c) { c.ip_policy_url = "policy.test/ip"; }},
        {"no path", [](tagConfigCommon& c) { c.ip_policy_url = "http://policy.test"; }},
        {"empty host", [](tagConfigCommon& c) { c.ip_policy_url = "http:///ip"; }},
        {"port 0", [](tagConfigCommon& c) { c.ip_policy_port = 0; }},
        {"switched off", [](tagConfigCommon& c) { c.ip_policy = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        auto config = PolicyConfig();
        c.spoil(config.config);
        Configure(config);
        EXPECT_TRUE(root.WithId(ev::kIpPolicyRequest).empty());
    }
}

TEST_F(ReportModuleTest, BadRepliesChangeNoLimit) {
    Start();
    Configure();
    for (const char* body : {"", "not json", R"({"retcode":0,"object":{"speedup":"yes"}})",
                             "<html><body>301 Moved Permanently</body></html>",
                             R"({"retcode":0,"object":{"speedup":true,"speedtype":1,"speed":-5}})"})
        Answer(ev::kIpPolicyRequest, body);
    const auto limits = Limits();
    ASSERT_FALSE(limits.empty());
    for (platform::DWORD limit : limits) EXPECT_EQ(limit, 1000u);
}

TEST_F(ReportModuleTest, OneQosReportPerRun) {
    struct Case {
        const char* name;
        std::uint64_t runTime;
        bool complete;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"complete after 30 s, then exit", 30, true, true},
        {"exit after 30 s incomplete", 30, false, false},
        {"exit after 61 s incomplete", 61, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagZELStatistic statistic;
        statistic.downloaded_this_run = 10 * 1024 * 1024;
        statistic.run_time = c.runTime;
        data->SetStatistic(statistic);
        Restart();
        Configure();
        if (c.complete) Send(MakeEvent<ev::kTaskStatisticUpdate>());
        Send(MakeEvent<ev::kAppExitNotify>());
        const auto reports = root.WithId(ev::kXqosReport);
        ASSERT_EQ(reports.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        const tagXqosData* report = EventValue<ev::kXqosReport>(reports[0]);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->ints[tagXqosData::kDownloadedKB], 10240);
        EXPECT_EQ(report->ints[tagXqosData::kFileCount], 1);
        EXPECT_EQ(report->fileList, "game.bin;");
        EXPECT_EQ(report->ints[tagXqosData::kBizId], 7);
    }
}

TEST_F(ReportModuleTest, ActionsAreReportedAndAcknowledged) {
    Start();
    Configure();
    Send(MakeEvent<ev::kReportActionsRequest>());
    EXPECT_TRUE(root.WithId(ev::kReportActionsRequest).empty()) << "nothing sent for no actions";
    CUCAction action;
    action.button_name = "Say \"hi\"";
    for (int i = 0; i < 3; ++i) Send(MakeEvent<ev::kUserAction>(action));
    Send(MakeEvent<ev::kReportActionsRequest>());
    const auto sent = root.WithId(ev::kReportActionsRequest);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->value1, 3);
    const std::string& body = PolicyRecord(sent[0])->request;
    // Whole seconds since the module was made: 1 when a second boundary passed.
    EXPECT_TRUE(body.find(R"('elapse_from_start':'0.')") != std::string::npos ||
                body.find(R"('elapse_from_start':'1.')") != std::string::npos)
        << body;
    EXPECT_NE(body.find(R"(Say \\'hi\\')"), std::string::npos) << body;
    for (int i = 0; i < 2; ++i) Send(MakeEvent<ev::kUserAction>(action));
    Answer(ev::kReportActionsRequest, R"({"retcode":0,"message":"ok"})");
    // The three sent are gone; the two that came meanwhile go next.
    Send(MakeEvent<ev::kReportActionsRequest>());
    const auto next = root.WithId(ev::kReportActionsRequest);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1]->value1, 2);
}

TEST_F(ReportModuleTest, BulletinReachesTheFrontEnd) {
    Start();
    Configure();
    Send(MakeEvent<ev::kBulletinRequest>());
    Answer(ev::kBulletinRequest, R"({"retcode":0,"message":"Maintenance tonight"})");
    const auto shown = ui.WithId(ev::kBulletinResponse);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text, "Maintenance tonight");
}

constexpr const char* kNewVersionReply =
    R"({"retcode":0,"object":{"size":"10","md5":"m","url":"http://f/setup.exe","save_as":"setup.exe","version_id":"2.0"}})";

TEST_F(ReportModuleTest, LatestVersionStep) {
    Start();
    auto config = PolicyConfig().config;
    config.last_version = 1;
    config.package_type = 2;
    config.lastversion_policy_url = "https://policy.test/latest";
    Send(MakeEvent<ev::kLatestVersionPolicyRequest>(config));
    Answer(ev::kLatestVersionPolicyRequest, kNewVersionReply, true);
    EXPECT_EQ(module->GetLatestVersionResult().version_id, "2.0");
    EXPECT_TRUE(module->GetLatestVersionResult().authenticated);
    EXPECT_EQ(download.WithId(ev::kLatestVersionInfo).size(), 1u);
    config.last_version = 0;  // no request: the result is reset at once
    Send(MakeEvent<ev::kLatestVersionPolicyRequest>(config));
    EXPECT_EQ(module->GetLatestVersionResult().reply_code, -1);
    EXPECT_EQ(download.WithId(ev::kLatestVersionInfo).size(), 2u);
}

// A reply that did not come over verified HTTPS names nothing: the result is
// "no new version", also when an authenticated one came before it.
TEST_F(ReportModuleTest, UnauthenticatedLatestVersionReplyIsNoNewVersion) {
    Start();
    auto config = PolicyConfig().config;
    config.last_version = 1;
    config.package_type = 2;
    config.lastversion_policy_url = "https://policy.test/latest";
    Send(MakeEvent<ev::kLatestVersionPolicyRequest>(config));
    Answer(ev::kLatestVersionPolicyRequest, kNewVersionReply, true);
    ASSERT_EQ(module->GetLatestVersionResult().url, "http://f/setup.exe");

    Send(MakeEvent<ev::kLatestVersionPolicyRequest>(config));
    Answer(ev::kLatestVersionPolicyRequest, kNewVersionReply, false);
    const tagLatestVersionResult result = module->GetLatestVersionResult();
    EXPECT_EQ(result.reply_code, -1);
    EXPECT_TRUE(result.url.empty()) << result.url;
    EXPECT_TRUE(result.md5.empty());
    EXPECT_FALSE(result.authenticated);
    EXPECT_EQ(download.WithId(ev::kLatestVersionInfo).size(), 2u) << "the others still hear of it";
}

}  // namespace
}  // namespace ferrovane
