// The download window: the engine's home on the UI thread. It holds the
// engine and the current task handle, and as the engine's notify sink turns
// every callback into a UI event posted to the base window. The player never
// sees it; a message window is all it needs to be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/NimbraDLDownLoad.h"
#include "model/RegTask.h"
#include "platform/MessageWindow.h"

namespace COMMON {

// InitEngine results.
inline constexpr int kInitEngineOk = 0;
inline constexpr int kInitEngineNoWrapper = 1;
inline constexpr int kInitEngineFailed = 2;
// StartTask results.
inline constexpr int kStartTaskOk = 0;
inline constexpr int kStartTaskCreateFailed = 3;
inline constexpr int kStartTaskNotPossible = 4;

// What every task asks of the engine: connections per task, and the connect
// time-out and longest stall in seconds.
inline constexpr std::int32_t kConnectionsPerTask = 10;
// A task that fetches from a machine of the local network: a LAN needs few,
// and a share server serves 8 connections in all (two downloaders fit).
inline constexpr std::int32_t kConnectionsPerHelperTask = 4;
inline constexpr std::int32_t kTaskTimeoutSeconds = 20;

// Makes the engine InitEngine drives: given the window as the engine's notify
// sink and the engine library's path. The program's factory loads the real
// engine (Xendl); a test may hand in a fake.
using EngineFactory = std::function<std::unique_ptr<NimbraDownload::NimbraDLDownLoad>(
    NimbraDownload::CNimbraDownloadNotify* sink, const std::filesystem::path& libraryPath)>;
EngineFactory LoadedEngineFactory();

class CDownloadWnd : public NimbraDownload::CDownloadNotify,
                     public NimbraDownload::CNimbraDownloadNotify {
public:
    explicit CDownloadWnd(EngineFactory factory = LoadedEngineFactory());
    ~CDownloadWnd() override;
    CDownloadWnd(const CDownloadWnd&) = delete;
    CDownloadWnd& operator=(const CDownloadWnd&) = delete;

    // Every UI event of the sink goes to this window (the base window).
    void SetEventWindow(platform::HWND window) { m_eventWindow = window; }
    platform::HWND GetHWND() const { return m_window; }

    int InitEngine(std::int32_t setting, const std::filesystem::path& libraryPath);
    void UninitEngine();
    // Save path = folder + task.file_name; the engine is told task.file_size and
    // task.md5 before the start. 4 (not possible) for a file name that would
    // leave the folder; 3 when the engine refuses the task or the md5 text.
    // With a `helperUrl` the task fetches from that machine of the local
    // network, task.url its fallback (HelperSource.h), and the engine checks
    // the helper's bytes by `chunks` (the publisher's index) when there are.
    int StartTask(const std::string& folder, const ferrovane::tagRegTask& task,
                  const std::string& helperUrl = {},
                  const std::vector<nimbradl::TaskChunk>& chunks = {});

    NimbraDownload::NimbraDLDownLoad* Engine() const { return m_engine.get(); }
    std::uint32_t TaskHandle() const { return m_taskHandle; }
    // The current task waits to start (for helpers of the local network).
    bool TaskHeld() const { return m_taskHeld; }
    void SetTaskHeld(bool held) { m_taskHeld = held; }
    void SetTaskHandle(std::uint32_t handle) { m_taskHandle = handle; }

    // The sink: engine threads call these; they only post.
    void OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                      const std::uint32_t info[3]) override;
    void OnTaskError(std::uint32_t handle, std::uint32_t code) override;
    void OnSwitchXF(std::uint32_t handle) override;

private:
    EngineFactory m_factory;
    platform::HWND m_window = nullptr;
    platform::HWND m_eventWindow = nullptr;
    std::unique_ptr<NimbraDownload::NimbraDLDownLoad> m_engine;
    std::uint32_t m_taskHandle = 0;
    bool m_taskHeld = false;
};

}  // namespace COMMON
