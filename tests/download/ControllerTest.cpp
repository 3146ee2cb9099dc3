// The download controller against a fake engine: what it asks of the engine
// and what it publishes, for each command and each engine failure, without a
// library or a server (a loop only for the first file's wait for helpers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/ChunkIndex.h"
#include "core/EventHub.h"
#include "core/Events.h"
#include "download/DownloadController.h"
#include "download/DownloadTexts.h"
#include "download/DownloadWnd.h"
#include "model/ConfigCommon.h"
#include "model/EventPayloads.h"
#include "model/RegCommon.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/MessageWindow.h"
#include "support/TestSupport.h"

namespace ferrovane {
namespace {

using COMMON::CDownloadController;
using COMMON::CDownloadWnd;

// Every call the controller makes, in order, as text; one log for every
// engine the window creates.
struct EngineLog {
    std::vector<std::string> calls;
    int created = 0;
    bool Has(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

class FakeEngine final : public NimbraDownload::NimbraDLDownLoad {
public:
    explicit FakeEngine(EngineLog& log) : m_log(log) { ++m_log.created; }
    int Init(const void*) override { return Record("Init", 1); }
    void SetMode(int mode) override { Record("SetMode " + std::to_string(mode), 0); }
    std::uint32_t CreateTask(const char* url, const char* path, int source, const char*,
                             int) override {
        Record(std::string("CreateTask ") + url + " " + path + " " + std::to_string(source), 0);
        return ++m_nextHandle;
    }
    int ExpectTask(std::uint32_t, std::uint64_t size, const char* md5) override {
        return Record("ExpectTask " + std::to_string(size) + " " + md5, 1);
    }
    int PresetTask(std::uint32_t, const std::uint64_t*, std::uint32_t count) override {
        return Record("PresetTask " + std::to_string(count), 1);
    }
    int SetTaskFolder(std::uint32_t, const char* folder) override {
        return Record(std::string("SetTaskFolder ") + folder, 1);
    }
    int SetTaskFallback(std::uint32_t, const char* url) override {
        return Record(std::string("SetTaskFallback ") + url, 1);
    }
    int SetTaskChunks(std::uint32_t, const nimbradl::TaskChunk*, std::uint32_t count) override {
        return Record("SetTaskChunks " + std::to_string(count), 1);
    }
    int StartTask(std::uint32_t handle) override {
        return Record("StartTask " + std::to_string(handle), 1);
    }
    int TuneTask(std::uint32_t, int connections, int timeout) override {
        return Record("TuneTask " + std::to_string(connections) + " " + std::to_string(timeout), 1);
    }
    int SetSpeedLimit(std::uint32_t scope, std::uint32_t limit) override {
        return Record("SetSpeedLimit " + std::to_string(scope) + " " + std::to_string(limit), 1);
    }
    int SetProxy(int kind, const char* host, std::uint16_t port, const char* user,
                 const char* password, const char* domain) override {
        return Record("SetProxy " + std::to_string(kind) + " " + host + " " + std::to_string(port) +
                          " " + user + " " + password + " " + domain,
                      1);
    }
    int SetBackgroundMode(int on) override {
        return Record("SetBackgroundMode " + std::to_string(on), 1);
    }
    int RemoveTask(std::uint32_t handle) override {
        return Record("RemoveTask " + std::to_string(handle), 1);
    }
    void Stop() override { Record("Stop", 0); }
    void Release() override { Record("Release", 0); }

private:
    int Record(const std::string& call, int result) {
        m_log.calls.push_back(call);
        return result;
    }
    EngineLog& m_log;
    std::uint32_t m_nextHandle = 0;
};

// Receives the bus events the controller publishes to the modules.
class BusLog : public IEventReceiver {
public:
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override {
        events[payload->id].push_back(std::move(payload));
    }
    std::map<std::int32_t, std::vector<PayloadPtr>> events;
};

class Presenter : public COMMON::IMessagePresenter {
public:
    void ShowMessage(const std::string& text, const std::string&) override {
        messages.push_back(text);
    }
    void ShowFileFailure(const std::string& text) override { fileFailures.push_back(text); }
    void ShowHelperLeft(const std::string& text) override { helperLines.push_back(text); }
    std::vector<std::string> messages;
    std::vector<std::string> fileFailures;
    std::vector<std::string> helperLines;
};

// Machines of the local network as the controller finds them.
class FakeHelpers : public COMMON::IHelperSource {
public:
    std::string HelperUrlFor(const tagRegTask&) override { return url; }
    bool StillListening() override { return listening; }
    void Drop(const std::string& helperUrl) override {
        dropped.push_back(helperUrl);
        url.clear();
    }
    std::string url;
    bool listening = false;
    std::vector<std::string> dropped;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto id : kWatched) CEventHub::Instance().Subscribe(id, &bus);
        controller.SetClock([this] { return now; });
        controller.SetMessagePresenter(&presenter);
        controller.Init(&window, &source);
        tagConfigCommon common;
        common.secret_id = 2016;
        controller.OnConfCommonSettingDone(MakeEvent<ev::kConfCommonSettingDone>(common));
        tagRegCommon reg;
        reg.download_path = "/games/";
        controller.OnRegCommonSettingUpdate(MakeEvent<ev::kRegCommonSettingUpdate>(reg));
        task.url = "http://127.0.0.1:1/data.pak";
        task.file_name = "data.pak";
        task.file_size = 4096;
        task.md5 = "0123456789abcdef0123456789abcdef";
        controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
    }
    void TearDown() override {
        for (auto id : kWatched) CEventHub::Instance().Unsubscribe(id, &bus);
    }
    std::size_t Count(std::int32_t id) { return bus.events[id].size(); }

    static constexpr std::int32_t kWatched[] = {ev::kNewTaskRequest, ev::kDownloadUrlMissing,
                                                ev::kDownloadDuration, ev::kDownloadTaskSuccess,
                                                ev::kDownloadWaiting};
    EngineLog engine;
    CDownloadWnd window{
        [this](NimbraDownload::CNimbraDownloadNotify*, const std::filesystem::path&) {
            return std::make_unique<FakeEngine>(engine);
        }};
    IEventSource source;
    CDownloadController controller;
    Presenter presenter;
    BusLog bus;
    tagRegTask task;
    std::int64_t now = 1000;
};

TEST_F(ControllerTest, ANewTaskIsStartedWithItsPathSizeDigestFolderTuningAndTheNewTaskLimit) {
    EXPECT_EQ(engine.created, 1);
    const std::vector<std::string> expected = {
        "Init",
        "SetMode " + std::to_string(nimbradl::kModeSegmented),
        "CreateTask http://127.0.0.1:1/data.pak /games/data.pak " +
            std::to_string(nimbradl::kSourceHttp),
        "ExpectTask 4096 0123456789abcdef0123456789abcdef",
        "SetTaskFolder /games/",
        "StartTask 1",
        "TuneTask 10 20",
        "SetSpeedLimit 0 1000"};
    EXPECT_EQ(engine.calls, expected);
    EXPECT_EQ(window.TaskHandle(), 1u);
}

TEST_F(ControllerTest, SpeedZeroLeavesTheLimitAndOtherSpeedsSetTheGlobalLimit) {
    const std::size_t before = engine.calls.size();
    controller.OnDownloadSetSpeed(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{0}));
    EXPECT_EQ(engine.calls.size(), before) << "a speed of 0 changes nothing";
    controller.OnDownloadSetSpeed(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{500}));
    EXPECT_EQ(engine.calls.back(), "SetSpeedLimit 0 500");
}

TEST_F(ControllerTest, ASavedProxyReachesTheEngineAtOnceAndBeforeEveryLaterStart) {
    struct Case {
        int type;
        const char* address;
        int port;
        const char* expected;
    };
    const Case cases[] = {
        {3, "127.0.0.1", 8080, "SetProxy 3 127.0.0.1 8080 alice secret CORP"},
        {1, "proxy.lan", 1080, "SetProxy 1 proxy.lan 1080 alice secret CORP"},
        {0, "", 0, "SetProxy 0  0 alice secret CORP"},
        {3, "127.0.0.1", 70000,
         "SetProxy 3 127.0.0.1 65535 alice secret CORP"},  // held at the edge
        {3, "127.0.0.1", -5, "SetProxy 3 127.0.0.1 0 alice secret CORP"},
    };
    for (const auto& c : cases) {
        tagRegSetting setting;
        setting.proxy_type = c.type;
        setting.proxy_ip = c.address;
        setting.proxy_port = c.port;
        setting.proxy_user = "alice";
        setting.proxy_pwd = "secret";
        setting.proxy_domain = "CORP";
        controller.OnSettingSaved(MakeEvent<ev::kSettingSaved>(setting));
        EXPECT_EQ(engine.calls.back(), c.expected);
    }
    controller.OnDownloadPause(MakeEvent<ev::kDownloadPause>());
    engine.calls.clear();
    controller.OnDownloadContinue(MakeEvent<ev::kDownloadContinue>());
    ASSERT_FALSE(engine.calls.empty());
    EXPECT_EQ(engine.calls.front(), cases[std::size(cases) - 1].expected)
        << "the proxy goes to the engine before the task's transfers start";
}

// Background mode is the engine's own state (off when it starts): said when
// a saved setting changes it, before the proxy, and again to an engine made
// afresh; never said while it stays off, so a download without it runs as
// it always did.
TEST_F(ControllerTest, BackgroundModeReachesTheEngineWhenItChangesAndAfterARecreate) {
    auto calls = [this](const char* name) {
        return std::count_if(engine.calls.begin(), engine.calls.end(),
                             [name](const auto& call) { return call.rfind(name, 0) == 0; });
    };
    EXPECT_EQ(calls("SetBackgroundMode"), 0) << "off by default: nothing said";
    tagRegSetting setting;
    setting.background_mode = true;
    engine.calls.clear();
    controller.OnSettingSaved(MakeEvent<ev::kSettingSaved>(setting));
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[0], "SetBackgroundMode 1");
    EXPECT_EQ(engine.calls[1].rfind("SetProxy", 0), 0u);
    controller.OnSettingSaved(MakeEvent<ev::kSettingSaved>(setting));
    EXPECT_EQ(calls("SetBackgroundMode"), 1) << "unchanged: not said again";
    controller.OnDownloadFailMessage(window.TaskHandle(), nimbradl::kErrorNetwork);
    engine.calls.clear();
    controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
    ASSERT_FALSE(engine.calls.empty());
    EXPECT_EQ(calls("SetBackgroundMode 1"), 1) << "a new engine is told before its task starts";
    setting.background_mode = false;
    controller.OnSettingSaved(MakeEvent<ev::kSettingSaved>(setting));
    EXPECT_EQ(calls("SetBackgroundMode 0"), 1) << "switched off at once";
}

TEST_F(ControllerTest, PauseRemovesTheTaskAndPublishesTheTimedInterval) {
    now += 42;
    controller.OnDownloadPause(MakeEvent<ev::kDownloadPause>());
    EXPECT_EQ(engine.calls.back(), "RemoveTask 1");
    EXPECT_EQ(window.TaskHandle(), 0u);
    ASSERT_EQ(Count(ev::kDownloadDuration), 1u);
    const auto* duration = EventValue<ev::kDownloadDuration>(bus.events[ev::kDownloadDuration][0]);
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(duration->seconds, 42);
    EXPECT_EQ(duration->task.url, task.url);
}

// Every engine code: stop with its message (engine re-created, no next task),
// book the file missing and go on, end that file alone (booked failed, a line
// naming it) and go on, or re-create the engine and go on.
TEST_F(ControllerTest, EveryEngineCodeGetsItsReaction) {
    std::map<TaskStatus, int> booked;
    for (const auto code : nimbradl::kAllErrorCodes) {
        SCOPED_TRACE(code);
        const int enginesBefore = engine.created;
        const std::size_t messagesBefore = presenter.messages.size();
        const std::size_t failuresBefore = presenter.fileFailures.size();
        const std::size_t requestsBefore = Count(ev::kNewTaskRequest);
        const std::size_t bookedBefore = Count(ev::kDownloadUrlMissing);
        controller.OnDownloadFailMessage(window.TaskHandle(), code);
        EXPECT_EQ(engine.created, enginesBefore + 1) << "the engine is re-created";
        EXPECT_EQ(window.TaskHandle(), 0u);
        const bool stops = COMMON::IsStoppingEngineError(code);
        const bool endsFile = COMMON::EndsOnlyItsFile(code);
        EXPECT_FALSE(stops && endsFile);
        EXPECT_EQ(presenter.messages.size(), messagesBefore + (stops ? 1 : 0));
        EXPECT_EQ(presenter.fileFailures.size(), failuresBefore + (endsFile ? 1 : 0));
        EXPECT_EQ(Count(ev::kNewTaskRequest), requestsBefore + (stops ? 0 : 1));
        const bool books = endsFile || code == nimbradl::kErrorUrlMissing;
        ASSERT_EQ(Count(ev::kDownloadUrlMissing), bookedBefore + (books ? 1 : 0));
        if (books) {
            const auto* booking =
                EventValue<ev::kDownloadUrlMissing>(bus.events[ev::kDownloadUrlMissing].back());
            ASSERT_NE(booking, nullptr);
            EXPECT_EQ(booking->url, task.url);
            EXPECT_EQ(booking->status, endsFile ? TaskStatus::Failed : TaskStatus::UrlMissing);
            ++booked[booking->status];
        }
        if (stops) {
            const char* known = text::EngineStopMessage(code);
            EXPECT_EQ(presenter.messages.back(), known ? known : text::kFileReadWriteError);
        }
        if (endsFile) {
            EXPECT_NE(presenter.fileFailures.back().find(task.file_name), std::string::npos)
                << "the line names the file: " << presenter.fileFailures.back();
            EXPECT_NE(presenter.fileFailures.back().find(text::EngineFileMessage(code)),
                      std::string::npos);
        }
        controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
        ASSERT_NE(window.TaskHandle(), 0u);
    }
    EXPECT_EQ(booked[TaskStatus::UrlMissing], 1);
    EXPECT_EQ(booked[TaskStatus::Failed], static_cast<int>(std::size(text::kEngineFileTexts)));
}

// The engine's word that it waits for the network, once a second: the task
// goes on (no failure, no next task) and the state is published once when it
// begins and once when data flows again or the task ends.
TEST_F(ControllerTest, WaitingForTheNetworkIsAStateNotAFailure) {
    const auto waitingValues = [this] {
        std::vector<int> values;
        for (const auto& event : bus.events[ev::kDownloadWaiting]) values.push_back(event->value1);
        return values;
    };
    const std::size_t requestsBefore = Count(ev::kNewTaskRequest);
    for (int second = 0; second < 3; ++second) controller.OnDownloadWaiting(window.TaskHandle(), 0);
    EXPECT_EQ(waitingValues(), std::vector<int>{1});
    EXPECT_NE(window.TaskHandle(), 0u) << "the task keeps running";
    controller.OnDownloadProgress(50000, 120);
    controller.OnDownloadProgress(60000, 130);
    EXPECT_EQ(waitingValues(), (std::vector<int>{1, 0}));
    controller.OnDownloadWaiting(window.TaskHandle(), 0);
    controller.OnDownloadPause(MakeEvent<ev::kDownloadPause>());
    EXPECT_EQ(waitingValues(), (std::vector<int>{1, 0, 1, 0})) << "a paused task waits no more";
    EXPECT_EQ(Count(ev::kNewTaskRequest), requestsBefore);
    EXPECT_TRUE(presenter.messages.empty());
}

TEST_F(ControllerTest, AFactoryWithoutAnEngineLeavesTheControllerHarmless) {
    CDownloadWnd empty{[](NimbraDownload::CNimbraDownloadNotify*, const std::filesystem::path&) {
        return std::unique_ptr<NimbraDownload::NimbraDLDownLoad>();
    }};
    EXPECT_EQ(empty.InitEngine(0, "/nowhere"), COMMON::kInitEngineNoWrapper);
    EXPECT_EQ(empty.Engine(), nullptr);
    EXPECT_EQ(empty.StartTask("/games/", task), COMMON::kStartTaskNotPossible);
}

constexpr const char* kHelper = "http://192.168.1.5:4000/ferrovane/0a1b/0";

// A helper's task goes home to the publisher's URL at the helper's first
// fault: the controller drops that helper, says so and counts its bytes.
TEST_F(ControllerTest, AHelperCarriesATaskUntilItsFirstFaultThenIsDropped) {
    FakeHelpers helpers;
    helpers.url = kHelper;
    controller.SetHelperSource(&helpers);
    engine.calls.clear();
    controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
    EXPECT_TRUE(engine.Has(std::string("CreateTask ") + kHelper + " /games/data.pak 1"));
    EXPECT_TRUE(engine.Has("SetTaskFallback " + task.url));
    EXPECT_TRUE(engine.Has("TuneTask 4 20")) << "within what a share server serves";
    const std::uint32_t handle = window.TaskHandle();
    ASSERT_NE(handle, 0u);

    controller.OnDownloadProgress(50000, 0);  // half of 4096 bytes
    controller.OnDownloadSwitchXF(handle + 1, 0);
    EXPECT_TRUE(helpers.dropped.empty()) << "another task's switch";
    controller.OnDownloadSwitchXF(handle, 0);
    EXPECT_EQ(helpers.dropped, std::vector<std::string>{kHelper});
    ASSERT_EQ(presenter.helperLines.size(), 1u);
    EXPECT_NE(presenter.helperLines[0].find("192.168.1.5:4000"), std::string::npos);
    EXPECT_NE(presenter.helperLines[0].find("data.pak"), std::string::npos);
    EXPECT_EQ(controller.BytesFromHelpers(), 2048u);
    controller.OnDownloadTaskComplete(handle, 0);
    EXPECT_EQ(controller.BytesFromHelpers(), 2048u) << "the rest came from the publisher";
}

// The first file waits while helpers may still announce themselves, and
// starts at the first one heard (or from the publisher once the wait ends).
TEST_F(ControllerTest, AFirstFileWaitsForHelpersAndTakesTheFirstOneHeard) {
    FakeHelpers helpers;
    helpers.listening = true;
    controller.SetHelperSource(&helpers);
    engine.calls.clear();
    controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
    EXPECT_EQ(window.TaskHandle(), 0u);
    EXPECT_TRUE(window.TaskHeld());
    helpers.url = kHelper;
    EXPECT_TRUE(platform::PumpMessagesUntil([&] { return window.TaskHandle() != 0; },
                                            std::chrono::seconds(10)));
    EXPECT_FALSE(window.TaskHeld());
    EXPECT_TRUE(engine.Has(std::string("CreateTask ") + kHelper + " /games/data.pak 1"));

    // The wait over without a helper: the publisher's URL, at once.
    helpers.url.clear();
    helpers.listening = false;
    engine.calls.clear();
    controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
    EXPECT_TRUE(engine.Has("CreateTask " + task.url + " /games/data.pak 1"));
    EXPECT_FALSE(window.TaskHeld());
}

// The index of the file at `path`, as `ferrovane-confpack index` makes it,
// written to `indexPath`; the number of its chunks.
std::size_t WriteIndexOf(const std::filesystem::path& path,
                         const std::filesystem::path& indexPath) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<ChunkIndex> index = IndexOpenFile(fd);
    ::close(fd);
    if (!index) return 0;
    std::ofstream(indexPath, std::ios::binary) << EncodeChunkIndex(*index);
    return index->chunks.size();
}

// A file worth an index waits for the publisher's before its helper starts
// (asked once while it is the current file); the engine gets the chunks when the index is the
// file's, none otherwise (the MD5 alone then checks the helper's bytes).
TEST_F(ControllerTest, AHelpersFileWaitsForThePublishersIndexAndHandsItsChunksOn) {
    testsupport::TempDir served;
    const std::uint64_t size = COMMON::CHelperChunks::kMinFileSize + 12345;
    const std::string md5 = testsupport::WriteRandomFile(served / "big.pak", size, 7);
    const std::size_t chunks = WriteIndexOf(served / "big.pak", served / "big.pak.chunks");
    ASSERT_GT(chunks, 0u);
    testsupport::WriteRandomFile(served / "other.pak", size, 8);
    WriteIndexOf(served / "other.pak", served / "liar.pak.chunks");
    testsupport::FileServer server(served.Path());
    FakeHelpers helpers;
    helpers.url = kHelper;
    controller.SetHelperSource(&helpers);
    struct Case {
        const char* name;
        std::string file;
        std::size_t chunks;
    };
    const Case cases[] = {
        {"the file's index", "big.pak", chunks},
        // Handed out again (after a failure): the index is not asked again.
        {"the same file again", "big.pak", chunks},
        {"no index", "none.pak", 0},
        {"another file's index", "liar.pak", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagRegTask big = task;
        big.url = server.Url("/" + c.file);
        big.file_name = c.file;
        big.file_size = size;
        big.md5 = md5;
        engine.calls.clear();
        controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(big));
        EXPECT_TRUE(platform::PumpMessagesUntil([&] { return window.TaskHandle() != 0; },
                                                std::chrono::seconds(30)));
        EXPECT_FALSE(window.TaskHeld());
        EXPECT_TRUE(engine.Has(std::string("CreateTask ") + kHelper + " /games/" + c.file + " 1"));
        EXPECT_EQ(engine.Has("SetTaskChunks " + std::to_string(c.chunks)), c.chunks > 0);
        EXPECT_EQ(std::count_if(
                      engine.calls.begin(), engine.calls.end(),
                      [](const std::string& call) { return call.rfind("SetTaskChunks", 0) == 0; }),
                  c.chunks > 0 ? 1 : 0);
        EXPECT_EQ(server.Requests("/" + c.file + ".chunks"), 1) << "asked once";
        EXPECT_EQ(server.Requests("/" + c.file), 0);
    }
    // A small file is not worth the round trip: its helper starts at once.
    engine.calls.clear();
    controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
    EXPECT_NE(window.TaskHandle(), 0u);
    EXPECT_EQ(server.Requests("/data.pak.chunks"), 0);
}

// A helper heard while a file comes from the publisher takes over its rest.
TEST_F(ControllerTest, AHelperHeardLaterTakesOverTheRestOfTheFile) {
    FakeHelpers helpers;
    controller.SetHelperSource(&helpers);
    controller.OnDownloadNewTask(MakeEvent<ev::kDownloadNewTask>(task));
    const std::uint32_t fromPublisher = window.TaskHandle();
    engine.calls.clear();
    controller.OnDownloadProgress(10000, 0);
    EXPECT_TRUE(engine.calls.empty()) << "no helper yet";
    helpers.url = kHelper;
    controller.OnDownloadProgress(20000, 0);
    EXPECT_TRUE(engine.Has("RemoveTask " + std::to_string(fromPublisher)));
    EXPECT_TRUE(engine.Has(std::string("CreateTask ") + kHelper + " /games/data.pak 1"));
    engine.calls.clear();
    controller.OnDownloadProgress(30000, 0);
    EXPECT_TRUE(engine.calls.empty()) << "already with its helper";
}

}  // namespace
}  // namespace ferrovane
