#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseWnd.h"
#include "core/CallBackInfo.h"
#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/EventSource.h"
#include "core/ModuleBase.h"
#include "core/PayloadMessage.h"
#include "platform/ProgramDirectory.h"
#include "tests/support/TempFolder.h"

namespace ferrovane {
namespace {

using namespace std::chrono_literals;

// Counts live instances so a test can tell a payload was freed.
struct Tracked {
    static inline std::atomic<int> alive{0};
    Tracked() { ++alive; }
    Tracked(const Tracked& other) : text(other.text) { ++alive; }
    ~Tracked() { --alive; }
    std::string text;
};

// A receiver that keeps what it is given, as a module's queue would.
class RecordingReceiver : public IEventReceiver {
public:
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override {
        received.push_back(payload);
    }
    std::vector<std::shared_ptr<CBasicCallBackInfo>> received;
};

class HubTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* r : {&a, &b}) CEventHub::Instance().Forget(r);
    }
    RecordingReceiver a, b;
};

TEST_F(HubTest, PublishReachesEverySubscriberAndPublishExceptSkipsTheSender) {
    auto& hub = CEventHub::Instance();
    hub.Subscribe(ev::kDownloadStart, &a);
    hub.Subscribe(ev::kDownloadStart, &b);
    hub.Subscribe(ev::kDownloadStart, &a);  // twice keeps one entry

    auto payload = MakeRawEvent(ev::kDownloadStart);
    hub.Publish(payload);
    ASSERT_EQ(a.received.size(), 1u);
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(a.received[0], payload) << "subscribers get the same object, not a copy";

    hub.PublishExcept(&a, payload);
    EXPECT_EQ(a.received.size(), 1u);
    EXPECT_EQ(b.received.size(), 2u);

    hub.Unsubscribe(ev::kDownloadStart, &b);
    hub.Publish(payload);
    EXPECT_EQ(b.received.size(), 2u);
    EXPECT_EQ(a.received.size(), 2u);
}

TEST_F(HubTest, NullReceiversUnknownIdsAndNullPayloadsAreHarmless) {
    auto& hub = CEventHub::Instance();
    hub.Subscribe(ev::kDownloadStart, nullptr);
    hub.Unsubscribe(ev::kDownloadStart, nullptr);
    hub.Publish(MakeRawEvent(0x7777));
    hub.Publish(nullptr);
    hub.PostToUI(MakeRawEvent(ev::kDownloadStart));  // no bridge set: dropped
    hub.PostToRoot(MakeRawEvent(ev::kIpPolicyRequest));
    EXPECT_FALSE(hub.IsSubscribed(ev::kDownloadStart, nullptr));
}

TEST_F(HubTest, AReceiverMaySubscribeFromInsideOnEvent) {
    class Subscriber : public IEventReceiver {
    public:
        void OnEvent(std::shared_ptr<CBasicCallBackInfo>) override {
            ++calls;
            CEventHub::Instance().Subscribe(ev::kDownloadPause, this);
        }
        int calls = 0;
    } subscriber;
    CEventHub::Instance().Subscribe(ev::kDownloadStart, &subscriber);
    CEventHub::Instance().Publish(MakeRawEvent(ev::kDownloadStart));
    EXPECT_EQ(subscriber.calls, 1);
    EXPECT_TRUE(CEventHub::Instance().IsSubscribed(ev::kDownloadPause, &subscriber));
    CEventHub::Instance().Forget(&subscriber);
}

// A module that tells the UI and the other modules at once.
class Teller : public CModuleBase<Teller> {
public:
    void Start() override {}
    void Tell(const std::shared_ptr<CBasicCallBackInfo>& payload) { PublishToAll(payload); }
};

// Another module's worker answers to the UI as soon as the event is queued;
// the UI still has the event first (the configuration before the download
// state it leads to). The answer is given 200 ms to overtake.
TEST_F(HubTest, PublishToAllReachesTheUiBeforeAnyAnswerOfAnotherModule) {
    class QuickWorker : public IEventReceiver {
    public:
        void OnEvent(std::shared_ptr<CBasicCallBackInfo>) override {
            worker = std::thread([this] {
                CEventHub::Instance().PostToUI(MakeRawEvent(ev::kDownloadStateInit));
                answered = true;
            });
            const auto deadline = std::chrono::steady_clock::now() + 200ms;
            while (!answered && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
        std::thread worker;
        std::atomic<bool> answered{false};
    } other;
    RecordingReceiver ui;
    Teller teller;
    auto& hub = CEventHub::Instance();
    hub.SetBridges(nullptr, &ui);
    hub.Subscribe(ev::kConfigLoaded, &other);

    teller.Tell(MakeRawEvent(ev::kConfigLoaded));
    if (other.worker.joinable()) other.worker.join();

    hub.SetBridges(nullptr, nullptr);
    hub.Forget(&other);
    ASSERT_EQ(ui.received.size(), 2u);
    EXPECT_EQ(ui.received[0]->id, ev::kConfigLoaded);
    EXPECT_EQ(ui.received[1]->id, ev::kDownloadStateInit);
}

// The UI answers at once by asking a module for something; the module has the
// event before that request (the logout before the next installer start).
TEST_F(HubTest, PublishToAllReachesTheModulesBeforeTheUisAnswer) {
    class AnsweringUi : public IEventReceiver {
    public:
        void OnEvent(std::shared_ptr<CBasicCallBackInfo>) override {
            CEventHub::Instance().Publish(MakeRawEvent(ev::kLaunchSetup));
        }
    } ui;
    Teller teller;
    auto& hub = CEventHub::Instance();
    hub.SetBridges(nullptr, &ui);
    hub.Subscribe(ev::kLogoutResponse, &a);
    hub.Subscribe(ev::kLaunchSetup, &a);

    teller.Tell(MakeRawEvent(ev::kLogoutResponse));

    hub.SetBridges(nullptr, nullptr);
    ASSERT_EQ(a.received.size(), 2u);
    EXPECT_EQ(a.received[0]->id, ev::kLogoutResponse);
    EXPECT_EQ(a.received[1]->id, ev::kLaunchSetup);
}

TEST(CallBackInfo, CloneOfATypedPayloadIsADeepCopy) {
    struct tagX {
        std::string name;
        std::vector<int> sizes;
    };
    auto original = MakeRawEvent(ev::kDownloadNewTask, tagX{"game.part1", {1, 2, 3}});
    original->code = 4;
    original->value1 = 5;
    original->value2 = 6;
    original->text = "t";

    std::unique_ptr<CBasicCallBackInfo> clone(original->Clone());
    auto* typed = dynamic_cast<CCallBackInfo<tagX>*>(clone.get());
    ASSERT_NE(typed, nullptr) << "the clone keeps the dynamic type";
    EXPECT_EQ(typed->id, ev::kDownloadNewTask);
    EXPECT_EQ(typed->code, 4);
    EXPECT_EQ(typed->value1, 5);
    EXPECT_EQ(typed->value2, 6);
    EXPECT_EQ(typed->text, "t");
    ASSERT_NE(typed->value, original->value);
    typed->value->name = "changed";
    typed->value->sizes.push_back(4);
    EXPECT_EQ(original->value->name, "game.part1");
    EXPECT_EQ(original->value->sizes.size(), 3u);

    CCallBackInfo<tagX> empty;
    std::unique_ptr<CCallBackInfo<tagX>> emptyClone(empty.Clone());
    EXPECT_EQ(emptyClone->value, nullptr);
}

TEST(CallBackInfo, PayloadOfTheWrongTypeGivesNoValue) {
    std::shared_ptr<CBasicCallBackInfo> payload =
        MakeRawEvent(ev::kDownloadSetSpeed, std::string("500"));
    EXPECT_EQ(PayloadValue<int>(payload), nullptr);
    EXPECT_EQ(PayloadValue<int>(MakeRawEvent(ev::kDownloadSetSpeed)), nullptr);
    EXPECT_EQ(PayloadValue<int>(nullptr), nullptr);
    ASSERT_NE(PayloadValue<std::string>(payload), nullptr);
    EXPECT_EQ(*PayloadValue<std::string>(payload), "500");
}

// A UI controller: registers handlers and records the order they ran in.
class TestController : public CValidityMarker {
public:
    TestController(std::vector<std::string>& log, std::string name)
        : m_log(log), m_name(std::move(name)) {}
    void OnModule(const std::shared_ptr<CBasicCallBackInfo>&) { m_log.push_back(m_name); }
    void OnUi(platform::WPARAM wParam, platform::LPARAM lParam) {
        m_log.push_back(m_name + ":" + std::to_string(wParam) + "," + std::to_string(lParam));
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST(EventSource, LaterRegisteredHandlersRunFirst) {
    IEventSource source;
    std::vector<std::string> log;
    TestController first(log, "first"), second(log, "second");
    EXPECT_EQ(source.RegisterUIHandler(ui::kDownloadClick, &first, &TestController::OnUi), 1);
    EXPECT_EQ(source.RegisterUIHandler(ui::kDownloadClick, &second, &TestController::OnUi), 1);
    source.RegisterModuleHandler(ev::kConfigLoaded, &first, &TestController::OnModule);
    source.RegisterModuleHandler(ev::kConfigLoaded, &second, &TestController::OnModule);

    source.DispatchUIEvent(ui::kDownloadClick, 7, -1);
    source.DispatchModuleEvent(ev::kConfigLoaded, MakeRawEvent(ev::kConfigLoaded));
    EXPECT_EQ(log, (std::vector<std::string>{"second:7,-1", "first:7,-1", "second", "first"}));
}

TEST(EventSource, NullReceiverRegistersNothing) {
    IEventSource source;
    TestController* none = nullptr;
    EXPECT_EQ(source.RegisterUIHandler(ui::kDownloadClick, none, &TestController::OnUi), 0);
    EXPECT_EQ(source.RegisterModuleHandler(ev::kConfigLoaded, none, &TestController::OnModule), 0);
    EXPECT_EQ(source.UIHandlerCount(ui::kDownloadClick), 0u);
    source.DispatchUIEvent(ui::kDownloadClick, 0, 0);  // no list for it: nothing happens
}

TEST(EventSource, ADestroyedControllerIsNeverCalledAndItsNodeIsPrunedOnce) {
    IEventSource source;
    std::vector<std::string> log;
    TestController survivor(log, "survivor");
    auto doomed = std::make_unique<TestController>(log, "doomed");
    source.RegisterModuleHandler(ev::kTaskListUpdate, &survivor, &TestController::OnModule);
    source.RegisterModuleHandler(ev::kTaskListUpdate, doomed.get(), &TestController::OnModule);
    source.RegisterUIHandler(ui::kPauseClick, doomed.get(), &TestController::OnUi);
    ASSERT_EQ(source.ModuleHandlerCount(ev::kTaskListUpdate), 2u);

    doomed.reset();
    source.DispatchModuleEvent(ev::kTaskListUpdate, MakeRawEvent(ev::kTaskListUpdate));
    EXPECT_EQ(log, std::vector<std::string>{"survivor"});
    EXPECT_EQ(source.ModuleHandlerCount(ev::kTaskListUpdate), 1u)
        << "the dead node is gone after one dispatch";

    source.DispatchUIEvent(ui::kPauseClick, 0, 0);
    EXPECT_EQ(source.UIHandlerCount(ui::kPauseClick), 0u);
    EXPECT_EQ(log.size(), 1u);
}

// The base window as UI bridge, with no root modules.
class BaseWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetProgramDirectory(programFolder.Path());
        platform::AttachUiThread();
        ASSERT_TRUE(baseWindow.Create({}, nullptr));
    }
    void TearDown() override {
        baseWindow.Destroy();
        platform::ShutdownMessageWindows();
        platform::SetProgramDirectory({});
    }
    testing::TempFolder programFolder;
    Tarsk::CBaseWnd baseWindow;
};

TEST_F(BaseWindowTest, PayloadForTheUiWithoutAHandlerIsClonedPostedAndFreed) {
    Tracked::alive = 0;
    {
        auto payload = MakeRawEvent(ev::kTaskListUpdate, Tracked{});
        CEventHub::Instance().PostToUI(payload);
        EXPECT_EQ(Tracked::alive, 2) << "the bridge posts a clone of its own";
    }
    EXPECT_EQ(Tracked::alive, 1) << "the clone waits in the queue";
    platform::PumpPendingMessages();
    EXPECT_EQ(Tracked::alive, 0) << "dispatched to nobody, then freed";
}

TEST_F(BaseWindowTest, ControllersGetModuleEventsOnTheUiThreadAndUiEventsByNumber) {
    std::vector<std::string> log;
    TestController controller(log, "main");
    baseWindow.RegisterModuleHandler(ev::kDownloadNewTask, &controller, &TestController::OnModule);
    baseWindow.RegisterUIHandler(ui::kDownloadProgressTick, &controller, &TestController::OnUi);

    std::thread worker([] { CEventHub::Instance().PostToUI(MakeRawEvent(ev::kDownloadNewTask)); });
    worker.join();
    platform::PostMessage(baseWindow.GetHWND(), ui::kDownloadProgressTick, 50000, 120);
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return log.size() == 2; }, 5s));
    EXPECT_EQ(log, (std::vector<std::string>{"main", "main:50000,120"}));
}

// The desktop program passes pointers in wParam: a handler must get all 64 bits.
TEST_F(BaseWindowTest, AUiHandlerGetsTheWholeWidthOfWParam) {
    static_assert(sizeof(platform::WPARAM) == sizeof(void*));
    std::string text = "a wide value";
    const auto pointer = reinterpret_cast<platform::WPARAM>(&text);
    constexpr platform::WPARAM kHighBits = platform::WPARAM{0xF123456789ABCDEFull};
    std::vector<platform::WPARAM> received;
    struct Receiver : CValidityMarker {
        std::vector<platform::WPARAM>* into = nullptr;
        void OnUi(platform::WPARAM wParam, platform::LPARAM) { into->push_back(wParam); }
    } receiver;
    receiver.into = &received;
    baseWindow.RegisterUIHandler(ui::kDownloadClick, &receiver, &Receiver::OnUi);

    baseWindow.DispatchUIEvent(ui::kDownloadClick, kHighBits, 0);
    platform::PostMessage(baseWindow.GetHWND(), ui::kDownloadClick, pointer, 0);
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return received.size() == 2; }, 5s));
    EXPECT_EQ(received[0], kHighBits);
    ASSERT_EQ(received[1], pointer);
    EXPECT_EQ(*reinterpret_cast<const std::string*>(received[1]), "a wide value");
}

TEST_F(BaseWindowTest, NullPayloadPointerAndActivateMessage) {
    std::vector<std::string> log;
    TestController controller(log, "activated");
    baseWindow.RegisterModuleHandler(ev::kActivateInstance, &controller, &TestController::OnModule);
    platform::PostMessage(baseWindow.GetHWND(), msg::kDispatchToUi, 0, 0);  // ignored
    platform::PostMessage(baseWindow.GetHWND(), msg::kActivateInstance, 123, 0);
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return log.size() == 1; }, 5s));
    EXPECT_EQ(log[0], "activated");
}

TEST(PayloadMessage, PostToAMissingWindowFreesTheClone) {
    Tracked::alive = 0;
    auto payload = MakeRawEvent(ev::kTaskListUpdate, Tracked{});
    EXPECT_FALSE(PostPayload(nullptr, msg::kDispatchToUi, payload));
    EXPECT_EQ(Tracked::alive, 1);
}

}  // namespace
}  // namespace ferrovane
