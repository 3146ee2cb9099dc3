#include "PipelineFixture.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "config/ZELConfigModule.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
#include "core/Module.h"
#include "core/ZELCRoot.h"
#include "download/Xendl.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "storage/ConfigKeys.h"
#include "storage/SecretIdCipher.h"
#include "storage/ZELDBModule.h"
#include "ui/common/ModuleParts.h"

namespace ferrovane::testing {

namespace {

// Every id a pipeline test may ask about.
constexpr std::int32_t kWatchedBusEvents[] = {
    ev::kTaskStatisticUpdate, ev::kDownloadDuration,    ev::kDownloadTaskStarted,
    ev::kDownloadUrlMissing,  ev::kDownloadTaskSuccess, ev::kNewTaskRequest,
    ev::kDownloadProgress,    ev::kLaunchSetup,         ev::kDownloadStart,
    ev::kDownloadStateInit,   ev::kConfigLoaded,        ev::kDownloadTaskProgressError,
    ev::kDownloadErrorReport,
};
constexpr std::int32_t kWatchedUiEvents[] = {
    ev::kDownloadStateInit, ev::kDownloadNewTask,  ev::kTaskStatisticUpdate,
    ev::kStatisticLoaded,   ev::kTaskListUpdate,   ev::kDownloadTaskSuccess,
    ev::kDownloadPause,     ev::kDownloadContinue, ev::kDownloadPathChanged,
};

// The engine loaded as the program loads it, started with the program's init
// block but the tests' short retry back-off (10 ms first delay, a 0.31 s
// budget): a failure that ends in a re-created engine costs no 7.75 s here.
class ShortBackoffEngine final : public NimbraDownload::NimbraDLDownLoad {
public:
    ShortBackoffEngine(NimbraDownload::CNimbraDownloadNotify* sink,
                       const std::filesystem::path& library)
        : m_engine(sink, library) {}

    int Init(const void* block) override {
        std::array<unsigned char, nimbradl::kInitBlockSize> shortened{};
        std::memcpy(shortened.data(), block, shortened.size());
        const std::int32_t firstRetryMs = 10;
        std::memcpy(shortened.data() + nimbradl::kInitBlockFirstRetryOffset, &firstRetryMs,
                    sizeof firstRetryMs);
        return m_engine.Init(shortened.data());
    }
    void SetMode(int mode) override { m_engine.SetMode(mode); }
    std::uint32_t CreateTask(const char* url, const char* savePathUtf8, int source,
                             const char* referer, int options) override {
        return m_engine.CreateTask(url, savePathUtf8, source, referer, options);
    }
    int ExpectTask(std::uint32_t handle, std::uint64_t size, const char* md5Hex) override {
        return m_engine.ExpectTask(handle, size, md5Hex);
    }
    int PresetTask(std::uint32_t handle, const std::uint64_t* ranges,
                   std::uint32_t count) override {
        return m_engine.PresetTask(handle, ranges, count);
    }
    int SetTaskFolder(std::uint32_t handle, const char* folder) override {
        return m_engine.SetTaskFolder(handle, folder);
    }
    int SetTaskFallback(std::uint32_t handle, const char* url) override {
        return m_engine.SetTaskFallback(handle, url);
    }
    int SetTaskChunks(std::uint32_t handle, const nimbradl::TaskChunk* chunks,
                      std::uint32_t count) override {
        return m_engine.SetTaskChunks(handle, chunks, count);
    }
    int StartTask(std::uint32_t handle) override { return m_engine.StartTask(handle); }
    int TuneTask(std::uint32_t handle, int maxConnections, int timeoutSeconds) override {
        return m_engine.TuneTask(handle, maxConnections, timeoutSeconds);
    }
    int SetSpeedLimit(std::uint32_t scope, std::uint32_t limit) override {
        return m_engine.SetSpeedLimit(scope, limit);
    }
    int SetProxy(int kind, const char* host, std::uint16_t port, const char* user,
                 const char* password, const char* domain) override {
        return m_engine.SetProxy(kind, host, port, user, password, domain);
    }
    int SetBackgroundMode(int on) override { return m_engine.SetBackgroundMode(on); }
    int RemoveTask(std::uint32_t handle) override { return m_engine.RemoveTask(handle); }
    void Stop() override { m_engine.Stop(); }
    void Release() override { m_engine.Release(); }

private:
    NimbraDownload::Xendl m_engine;
};

COMMON::EngineFactory ShortBackoffEngineFactory() {
    return [](NimbraDownload::CNimbraDownloadNotify* sink, const std::filesystem::path& library) {
        return std::make_unique<ShortBackoffEngine>(sink, library);
    };
}

}  // namespace

void EventRecorder::OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) {
    Add(payload->CloneShared());
}

void EventRecorder::Add(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    std::lock_guard lock(m_lock);
    m_events[payload->id].push_back(payload);
}

int EventRecorder::Count(std::int32_t id) {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_events[id].size());
}

std::vector<std::shared_ptr<CBasicCallBackInfo>> EventRecorder::Events(std::int32_t id) {
    std::lock_guard lock(m_lock);
    return m_events[id];
}

TestFrontEnd::TestFrontEnd(Tarsk::CBaseWnd& baseWindow, EventRecorder& uiEvents,
                           std::filesystem::path engineLibrary)
    : downloadWindow(ShortBackoffEngineFactory()), m_baseWindow(baseWindow), m_uiEvents(uiEvents) {
    downloadWindow.SetEventWindow(baseWindow.GetHWND());
    controller.SetEngineLibraryPath(std::move(engineLibrary));
    controller.SetMessagePresenter(this);
    baseWindow.RegisterUIHandler(ui::kUiStart, this, &TestFrontEnd::OnUiStart);
    for (std::int32_t id : kWatchedUiEvents)
        baseWindow.RegisterModuleHandler(id, this, &TestFrontEnd::OnUiEvent);
}

TestFrontEnd::~TestFrontEnd() = default;

void TestFrontEnd::ShowMessage(const std::string& text, const std::string& caption) {
    messages.push_back(caption + ":" + text);
}

void TestFrontEnd::ShowFileFailure(const std::string& text) { fileFailures.push_back(text); }

void TestFrontEnd::OnUiStart(platform::WPARAM, platform::LPARAM) {
    controller.Init(&downloadWindow, &m_baseWindow);
    CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));
}

// Plays the main window: download (or continue) as soon as the state is known.
void TestFrontEnd::OnUiEvent(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    m_uiEvents.Add(payload->CloneShared());
    if (payload->id == ev::kDownloadStateInit && payload->value2 == 0 && autoStart) {
        CEventHub::Instance().Publish(MakeEvent<ev::kDownloadStart>());
    }
}

void PipelineTest::SetUp() {
    programFolder = temp / "program";
    gameFolder = temp / "served";
    downloadFolder = temp / "games" / "ferrovane";
    const auto runtimeFolder = temp / "runtime";
    for (const auto& folder : {programFolder, gameFolder, downloadFolder, runtimeFolder}) {
        std::filesystem::create_directories(folder);
    }
    // Each test is a player of its own: tests running side by side must not
    // find each other through the single-instance lock.
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    platform::SetProgramDirectory(programFolder);
    platform::AttachUiThread();
    server = std::make_unique<testsupport::FileServer>(gameFolder);
    for (std::int32_t id : kWatchedBusEvents) CEventHub::Instance().Subscribe(id, &busEvents);
}

void PipelineTest::TearDown() {
    StopProgram();
    if (HasFailure()) {
        // The program's own log says what it was doing; the folder goes with the test.
        FlushLogs();
        std::ifstream log(programFolder / "Logs" / "Ferrovane.INFO");
        std::cout << "---- program log\n" << log.rdbuf() << "---- end of program log\n";
    }
    CEventHub::Instance().Forget(&busEvents);
    server.reset();
    platform::ShutdownMessageWindows();
    platform::SetProgramDirectory({});
}

void PipelineTest::MakeGame(std::vector<SampleFile> sample, const std::string& urlQuery) {
    files = std::move(sample);
    std::vector<tagConfigTask> tasks;
    std::uint32_t seed = 1;
    for (auto& file : files) {
        if (file.content.empty()) {
            file.md5 = testsupport::WriteRandomFile(gameFolder / file.name, file.size, seed++);
        } else {
            std::ofstream(gameFolder / file.name, std::ios::binary) << file.content;
            file.size = file.content.size();
            file.md5 = testsupport::Md5OfFile(gameFolder / file.name);
        }
        tasks.push_back({server->Url("/" + file.name + urlQuery), file.name,
                         static_cast<std::uint32_t>(file.size), file.md5, "1.0.0", file.fileType});
    }
    CZELDBModule database;
    database.OpenDatabases();
    ASSERT_EQ(database.SaveConfigTasks(tasks), 0);
    database.SetConfigCommon(key::kSecretId, EncipherSecretId(7));
    database.SetConfigCommon(key::kGameVersion, "1.0.0");
    database.SetRegCommon(key::kDownloadPath, downloadFolder.string() + "/");
}

void PipelineTest::StartProgram() {
    baseWindow = std::make_unique<Tarsk::CBaseWnd>();
    // The program folder is a temp folder: the engine comes from the build's.
    const auto engine =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libNimbraDL.so";
    baseWindow->Create(DefaultRootParts(), [&](Tarsk::CBaseWnd& window) {
        frontEnd = std::make_unique<TestFrontEnd>(window, uiEvents, engine);
    });
}

void PipelineTest::StopProgram() {
    if (!baseWindow) return;
    auto exit = MakeEvent<ev::kAppExitNotify>();
    CEventHub::Instance().Publish(exit);
    CEventHub::Instance().PostToUI(exit);
    platform::PumpPendingMessages();
    baseWindow->Destroy();
    frontEnd.reset();
    baseWindow.reset();
    platform::PumpPendingMessages();
}

bool PipelineTest::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return platform::PumpMessagesUntil(done, timeout);
}

CZELConfigModule& PipelineTest::Config() {
    return *CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName);
}

std::vector<tagRegTask> PipelineTest::StoredTasks() {
    CZELDBModule database;
    database.OpenDatabases();
    std::vector<tagRegTask> tasks;
    database.LoadRegTasks(tasks);
    return tasks;
}

}  // namespace ferrovane::testing
