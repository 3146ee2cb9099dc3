// The whole download pipeline in one process: the real modules (database,
// configuration, download, report) on their workers, the real engine in the
// download window on the UI thread, and the local file server serving a small
// sample game. A recorder sees every bus event the tests ask about.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/BaseWnd.h"
#include "core/EventHub.h"
#include "download/DownloadController.h"
#include "download/DownloadWnd.h"
#include "model/ConfigTask.h"
#include "model/RegTask.h"
#include "support/TestSupport.h"

namespace ferrovane {
class CZELConfigModule;
}

namespace ferrovane::testing {

// Keeps a clone of every event of the ids it was told to watch, on the bus
// side (modules) and on the UI side (controllers).
class EventRecorder : public IEventReceiver {
public:
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override;
    void Add(const std::shared_ptr<CBasicCallBackInfo>& payload);
    int Count(std::int32_t id);
    std::vector<std::shared_ptr<CBasicCallBackInfo>> Events(std::int32_t id);

private:
    std::mutex m_lock;
    std::map<std::int32_t, std::vector<std::shared_ptr<CBasicCallBackInfo>>> m_events;
};

// The UI side a front end would bring: the download window and controller,
// and a stand-in for the main window that starts the download when the
// state is known and records what the controllers are shown.
class TestFrontEnd : public CValidityMarker, public COMMON::IMessagePresenter {
public:
    TestFrontEnd(Tarsk::CBaseWnd& baseWindow, EventRecorder& uiEvents,
                 std::filesystem::path engineLibrary);
    ~TestFrontEnd() override;

    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowFileFailure(const std::string& text) override;
    void OnUiStart(platform::WPARAM, platform::LPARAM);
    void OnUiEvent(const std::shared_ptr<CBasicCallBackInfo>& payload);

    COMMON::CDownloadWnd downloadWindow;
    COMMON::CDownloadController controller;
    std::vector<std::string> messages;
    std::vector<std::string> fileFailures;
    bool autoStart = true;

private:
    Tarsk::CBaseWnd& m_baseWindow;
    EventRecorder& m_uiEvents;
};

struct SampleFile {
    SampleFile(std::string fileName, std::uint64_t bytes, int type = 0, std::string text = {})
        : name(std::move(fileName)), size(bytes), fileType(type), content(std::move(text)) {}
    std::string name;
    std::uint64_t size = 0;
    int fileType = 0;
    std::string content;  // written as it stands when set, else random bytes
    std::string md5;      // filled when written
};

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the files into the served folder and conf.db/reg.db into the
    // program folder, with the download folder under the temp folder.
    void MakeGame(std::vector<SampleFile> files, const std::string& urlQuery = {});
    // Starts the core and the front end (a program start).
    void StartProgram();
    // Stops everything in order (a program exit).
    void StopProgram();
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::filesystem::path Downloaded(const std::string& name) const {
        return downloadFolder / name;
    }
    // The running configuration module, driven directly as the modules do.
    CZELConfigModule& Config();
    // reg.db's task rows as the program left them.
    std::vector<tagRegTask> StoredTasks();

    testsupport::TempDir temp;
    std::filesystem::path programFolder, gameFolder, downloadFolder;
    std::unique_ptr<testsupport::FileServer> server;
    std::vector<SampleFile> files;
    EventRecorder busEvents, uiEvents;
    std::unique_ptr<Tarsk::CBaseWnd> baseWindow;
    std::unique_ptr<TestFrontEnd> frontEnd;
};

}  // namespace ferrovane::testing
