#include "PipelineFixture.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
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
};
constexpr std::int32_t kWatchedUiEvents[] = {
    ev::kDownloadStateInit, ev::kDownloadNewTask,  ev::kTaskStatisticUpdate,
    ev::kStatisticLoaded,   ev::kTaskListUpdate,   ev::kDownloadTaskSuccess,
    ev::kDownloadPause,     ev::kDownloadContinue, ev::kDownloadPathChanged,
};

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
    : m_baseWindow(baseWindow), m_uiEvents(uiEvents) {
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

std::vector<tagRegTask> PipelineTest::StoredTasks() {
    CZELDBModule database;
    database.OpenDatabases();
    std::vector<tagRegTask> tasks;
    database.LoadRegTasks(tasks);
    return tasks;
}

}  // namespace ferrovane::testing
