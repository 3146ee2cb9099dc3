#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/EventIds.h"
#include "core/ModuleBase.h"
#include "core/PayloadMessage.h"
#include "core/ZELCRoot.h"
#include "platform/ProgramDirectory.h"
#include "tests/support/Await.h"
#include "tests/support/TempFolder.h"

namespace ferrovane {
namespace {

using namespace std::chrono_literals;

// What happened, in order, across every module of one test.
struct Journal {
    std::mutex lock;
    std::vector<std::string> entries;
    testing::Signal added;
    void Add(std::string entry) {
        {
            std::lock_guard guard(lock);
            entries.push_back(std::move(entry));
        }
        added.Notify();
    }
    std::vector<std::string> Snapshot() {
        std::lock_guard guard(lock);
        return entries;
    }
};

// A module that notes its start and stop, what it found in the registry
// during Start, and the timer ticks it received.
class ProbeModule : public CModuleBase<ProbeModule> {
public:
    ProbeModule(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    ~ProbeModule() override { StopThread(); }

    void Start() override {
        StartThread();
        Handle(ev::kRealtimeReportPolicyRequest, &ProbeModule::OnTick);
        Handle(ev::kReportActionsRequest, &ProbeModule::OnTick);
        std::string seen;
        for (ModuleSlot slot : kModuleStartOrder) {
            if (CZELCRoot::Instance()->GetModule(ModuleRegistryName(slot)))
                seen += std::to_string(int(slot));
        }
        m_journal.Add("start " + m_name + " sees " + seen);
    }
    void Stop() override {
        CModuleBase::Stop();
        m_journal.Add("stop " + m_name);
    }
    void OnTick(const std::shared_ptr<CBasicCallBackInfo>& payload) {
        m_journal.Add(m_name + " tick " + std::to_string(payload->id) +
                      " basic=" + (typeid(*payload) == typeid(CBasicCallBackInfo) ? "yes" : "no"));
    }

private:
    Journal& m_journal;
    std::string m_name;
};

class RecordingNetClient : public INetClient {
public:
    explicit RecordingNetClient(std::vector<std::int32_t>& sent) : m_sent(sent) {}
    void PostRequest(std::shared_ptr<CBasicCallBackInfo> request) override {
        m_sent.push_back(request->id);
    }

private:
    std::vector<std::int32_t>& m_sent;
};

class RecordingQos : public IQosClient {
public:
    explicit RecordingQos(std::vector<std::int32_t>& sent) : m_sent(sent) {}
    int Send(const std::shared_ptr<CBasicCallBackInfo>& report) override {
        m_sent.push_back(report->id);
        return 1;
    }

private:
    std::vector<std::int32_t>& m_sent;
};

struct Tracked : CBasicCallBackInfo {
    static inline std::atomic<int> alive{0};
    explicit Tracked(std::int32_t eventId) : CBasicCallBackInfo(eventId) { ++alive; }
    Tracked(const Tracked& other) : CBasicCallBackInfo(other) { ++alive; }
    ~Tracked() override { --alive; }
    Tracked* Clone() const override { return new Tracked(*this); }
};

class RootTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetProgramDirectory(folder.Path());
        platform::AttachUiThread();
    }
    void TearDown() override {
        root.reset();
        platform::ShutdownMessageWindows();
        platform::SetProgramDirectory({});
    }

    CRootParts AllProbes() {
        CRootParts parts;
        const char* names[] = {"db", "sso", "config", "download", "report"};
        for (std::size_t i = 0; i < 5; ++i) {
            parts.modules[i] = [this, name = names[i]] {
                return std::make_unique<ProbeModule>(journal, name);
            };
        }
        parts.netClient = [this](platform::HWND, platform::UINT replyMessage) {
            EXPECT_EQ(replyMessage, msg::kPublishFromUi);
            return std::make_unique<RecordingNetClient>(netSent);
        };
        parts.qosClient = [this](std::unique_ptr<IQosClient>& client) {
            client = std::make_unique<RecordingQos>(qosSent);
            return qosResult;
        };
        return parts;
    }

    void StartRoot(CRootParts parts) {
        root = std::make_unique<CZELCRoot>(std::move(parts));
        CEventHub::Instance().SetBridges(root.get(), nullptr);
        root->StartUp();
    }

    bool WaitForJournal(std::size_t count) {
        return journal.added.WaitUntil([&] { return journal.Snapshot().size() >= count; });
    }

    testing::TempFolder folder;
    Journal journal;
    std::vector<std::int32_t> netSent, qosSent;
    int qosResult = 0;
    std::unique_ptr<CZELCRoot> root;
};

TEST_F(RootTest, ModulesStartInOrderAndSeeOnlyThoseRegisteredBeforeThem) {
    StartRoot(AllProbes());
    EXPECT_EQ(journal.Snapshot(), (std::vector<std::string>{
                                      "start db sees 0",
                                      "start sso sees 01",
                                      "start config sees 012",
                                      "start download sees 0123",
                                      "start report sees 01234",
                                  }));
    EXPECT_EQ(CZELCRoot::Instance(), root.get());
    EXPECT_NE(root->GetModule("Vantor.ZEL.Config"), nullptr);
    EXPECT_EQ(root->GetModule("Vantor.ZEL.Nothing"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "Logs" / "LogConfig.cfg"))
        << "logging was set up first";
}

TEST_F(RootTest, AModuleThatIsNotCreatedIsNeitherRegisteredNorStarted) {
    auto parts = AllProbes();
    parts.modules[static_cast<std::size_t>(ModuleSlot::Login)] = [] {
        return std::unique_ptr<IModule>();
    };
    StartRoot(std::move(parts));
    EXPECT_EQ(root->GetModule("Vantor.ZEL.SSO"), nullptr);
    EXPECT_EQ(journal.Snapshot().size(), 4u);
    EXPECT_EQ(journal.Snapshot()[1], "start config sees 02");
}

TEST_F(RootTest, TimersPublishBareTicksToModules) {
    auto parts = AllProbes();
    for (std::size_t i = 0; i < 4; ++i) parts.modules[i] = nullptr;  // only the report probe
    StartRoot(std::move(parts));
    platform::SendMessage(root->GetHWND(), platform::WM_TIMER, timer::kRealtimeReport, 0);
    platform::SendMessage(root->GetHWND(), platform::WM_TIMER, timer::kReportActions, 0);
    platform::SendMessage(root->GetHWND(), platform::WM_TIMER, 999, 0);
    ASSERT_TRUE(WaitForJournal(3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(journal.Snapshot(), (std::vector<std::string>{
                                      "start report sees 4",
                                      "report tick 13323 basic=yes",  // 0x340B
                                      "report tick 13331 basic=yes",  // 0x3413
                                  }));
}

// Notes the id and the publishing thread of every event it receives.
class ThreadRecorder : public IEventReceiver {
public:
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override {
        std::lock_guard guard(lock);
        seen.emplace_back(payload->id, std::this_thread::get_id());
    }
    std::vector<std::pair<std::int32_t, std::thread::id>> Seen() {
        std::lock_guard guard(lock);
        return seen;
    }

private:
    std::mutex lock;
    std::vector<std::pair<std::int32_t, std::thread::id>> seen;
};

// Without modules a tick reaches nobody; a receiver of one tick gets only
// that one, and an unknown timer publishes nothing.
TEST_F(RootTest, TimerTicksReachOnlyTheirSubscribers) {
    StartRoot({});
    for (ModuleSlot slot : kModuleStartOrder)
        EXPECT_EQ(root->GetModule(ModuleRegistryName(slot)), nullptr);
    root->HandleTimer(timer::kRealtimeReport);
    root->HandleTimer(timer::kReportActions);
    ThreadRecorder recorder;
    CEventHub::Instance().Subscribe(ev::kRealtimeReportPolicyRequest, &recorder);
    root->HandleTimer(timer::kRealtimeReport);
    root->HandleTimer(timer::kReportActions);
    root->HandleTimer(999);
    CEventHub::Instance().Unsubscribe(ev::kRealtimeReportPolicyRequest, &recorder);
    const auto seen = recorder.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, ev::kRealtimeReportPolicyRequest);
}

TEST_F(RootTest, RequestsGoToTheNetworkClientOrQosAndUnknownIdsAreFreed) {
    StartRoot(AllProbes());
    Tracked::alive = 0;
    for (std::int32_t id :
         {ev::kIpPolicyRequest, ev::kBulletinRequest, ev::kXqosReport, ev::kDownloadStart}) {
        CEventHub::Instance().PostToRoot(std::make_shared<Tracked>(id));
    }
    EXPECT_EQ(Tracked::alive, 4) << "each request waits as a clone in the root's queue";
    platform::PumpPendingMessages();
    EXPECT_EQ(netSent, (std::vector<std::int32_t>{ev::kIpPolicyRequest, ev::kBulletinRequest}));
    EXPECT_EQ(qosSent, std::vector<std::int32_t>{ev::kXqosReport});
    EXPECT_EQ(Tracked::alive, 0) << "the unknown request was freed and nothing else happened";
    platform::PostMessage(root->GetHWND(), msg::kRootRequest, 0, 0);  // null payload: ignored
    platform::PumpPendingMessages();
}

TEST_F(RootTest, RepliesPostedWith6124ArePublishedOnTheUiThread) {
    StartRoot(AllProbes());
    ThreadRecorder recorder;
    CEventHub::Instance().Subscribe(ev::kRealtimeReportPolicyRequest, &recorder);
    std::thread worker([&] {
        PostPayload(root->GetHWND(), msg::kPublishFromUi,
                    MakeRawEvent(ev::kRealtimeReportPolicyRequest));
    });
    worker.join();
    EXPECT_TRUE(recorder.Seen().empty()) << "nothing is published before the UI thread runs";
    platform::PumpPendingMessages();
    ASSERT_TRUE(WaitForJournal(10));
    CEventHub::Instance().Unsubscribe(ev::kRealtimeReportPolicyRequest, &recorder);
    const auto seen = recorder.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, std::this_thread::get_id()) << "published on the UI thread";
}

TEST_F(RootTest, QosHandleFailureIsLoggedAndStartUpGoesOn) {
    qosResult = -3;
    StartRoot(AllProbes());
    CEventHub::Instance().PostToRoot(MakeRawEvent(ev::kXqosReport));
    platform::PumpPendingMessages();
    EXPECT_TRUE(qosSent.empty());
    EXPECT_EQ(journal.Snapshot().size(), 5u);
    FlushLogs();
    std::ifstream log(folder.Path() / "Logs" / "Ferrovane.INFO");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Vantor.ZEL.Kernel:create xqos handle failed.(-3)"), std::string::npos)
        << text;
}

TEST_F(RootTest, ShutdownStopsModulesInReverseOrderAndJoinsThem) {
    StartRoot(AllProbes());
    root->Shutdown();
    auto entries = journal.Snapshot();
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 5, entries.end()),
              (std::vector<std::string>{"stop report", "stop download", "stop config", "stop sso",
                                        "stop db"}));
    EXPECT_EQ(root->GetModule("Vantor.ZEL.Config"), nullptr);
    CEventHub::Instance().PostToRoot(
        MakeRawEvent(ev::kIpPolicyRequest));  // bridge cleared: dropped
    root.reset();
    EXPECT_EQ(CZELCRoot::Instance(), nullptr);
}

}  // namespace
}  // namespace ferrovane
