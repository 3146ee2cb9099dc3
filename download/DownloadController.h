// Drives the download engine on the UI thread: initialises it when the
// server configuration arrives, starts each task the download module hands
// out, pauses, continues and limits it on command, turns the engine's
// notifications into bus events, times each download, and recovers from
// engine failures by re-creating the engine and asking for the next task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/FolderPresence.h"
#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "core/LogModule.h"
#include "download/DownloadWnd.h"
#include "download/HelperChunks.h"
#include "download/HelperSource.h"
#include "model/RegSetting.h"
#include "model/RegTask.h"

namespace COMMON {

// True for the engine errors after which the controller stops with a message
// (kErrorFileIo and those of DownloadTexts.h's kEngineStopTexts) instead of
// moving on to the next task.
bool IsStoppingEngineError(std::uint32_t code);
// True for the engine errors that end one file only (DownloadTexts.h's
// kEngineFileTexts): the file is booked failed, the player told, and the
// controller moves on to the next task.
bool EndsOnlyItsFile(std::uint32_t code);
// "host:port" of a helper's URL, as the player is told of it.
std::string HelperHost(const std::string& helperUrl);

// How a front end shows the controller's error box (a modal dialog in the
// GUI, a line on the terminal).
class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    // The download stopped: the design's message and caption (message ids).
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // One file failed for its own reasons and the download goes on: the
    // line that names it, already in the run's language.
    virtual void ShowFileFailure(const std::string& text) = 0;
    // A machine of the local network was left for the publisher: the line
    // that says so, already in the run's language.
    virtual void ShowHelperLeft(const std::string& /*text*/) {}
};

class CDownloadController : public ferrovane::CValidityMarker {
public:
    // The new-task limit in KB/s, applied to every newly started task.
    static constexpr std::uint32_t kNewTaskSpeedLimit = ferrovane::kDefaultSpeedLimit;

    CDownloadController();
    ~CDownloadController();
    CDownloadController(const CDownloadController&) = delete;
    CDownloadController& operator=(const CDownloadController&) = delete;

    void Init(CDownloadWnd* downloadWindow, ferrovane::IEventSource* eventSource);
    void SetMessagePresenter(IMessagePresenter* presenter) { m_presenter = presenter; }
    // Seconds since 1970; replaceable so that tests can move time.
    void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }
    void SetEngineLibraryPath(std::filesystem::path path) { m_engineLibraryPath = std::move(path); }
    // Machines of the local network to fetch from (null: the publisher alone).
    void SetHelperSource(IHelperSource* helpers) { m_helpers = helpers; }
    // Bytes of this run that came from machines of the local network.
    std::uint64_t BytesFromHelpers() const { return m_bytesFromHelpers; }

    const ferrovane::tagRegTask& CurrentTask() const { return m_currentTask; }
    const std::string& DownloadFolder() const { return m_downloadFolder; }

    // Module events.
    void OnConfCommonSettingDone(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnRegCommonSettingUpdate(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnDownloadNewTask(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnDownloadPause(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnDownloadContinue(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnDownloadSetSpeed(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnConfigRefreshAllTasks(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnAppExitNotify(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    // A saved setting: its proxy carries the transfers started from now on.
    void OnSettingSaved(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);

    // UI events from the engine's sink.
    void OnDownloadFailMessage(platform::WPARAM handle, platform::LPARAM code);
    void OnDownloadSwitchXF(platform::WPARAM handle, platform::LPARAM unused);
    void OnDownloadTaskProgressError(platform::WPARAM handle, platform::LPARAM kind);
    void OnDownloadTaskStopped(platform::WPARAM handle, platform::LPARAM percent);
    void OnDownloadTaskComplete(platform::WPARAM handle, platform::LPARAM unused);
    void OnDownloadProgress(platform::WPARAM progress, platform::LPARAM speed);
    // The engine waits for the network (about once a second while it does).
    void OnDownloadWaiting(platform::WPARAM handle, platform::LPARAM unused);

private:
    void SetDownloadStartTime();
    void SetDownloadEndTime();
    void RequestNextTask();
    void RecreateEngine();
    void StopCurrentTask();
    // Books the current file failed, says why and moves on to the next task.
    void EndCurrentFile(const char* reason);
    // Hands the user's proxy and background mode to the engine before a task
    // starts (the engine may have been re-created); the configuration
    // module's record until a setting is saved. Background mode is said only
    // when it differs from what the engine has (off when it starts).
    void ApplyProxy();
    void OnDownloadFail(platform::WPARAM handle, std::uint32_t code);
    void ReportFailure(std::uint32_t code);
    void StopWithMessage(const std::string& message);
    // Starts the current task unless the folder went away, from a helper when
    // one serves it; 0 or the window's code.
    int StartCurrentTask();
    void StartNewTask();
    // Holds a first task back while helpers may still announce themselves.
    bool HoldForHelpers();
    void OnHoldTick();
    void EndHold();
    // The current task stops fetching from its helper: its bytes are counted.
    void LeaveHelper(std::uint64_t doneBytes);
    void MoveToHelperWhenHeard();
    // A file a helper is to serve waits for its chunks (the publisher's
    // index), asked for once per file; false once they are known.
    bool ChunksPending();
    // The index is in, or known missing: a file held for it starts.
    void OnChunksKnown(const std::string& why);
    // Publishes DownloadWaiting when the waiting state changes.
    void SetWaiting(bool waiting);
    std::string ReadWriteErrorMessage() const;
    std::int64_t Now() const { return m_clock(); }

    CDownloadWnd* m_downloadWindow = nullptr;
    ferrovane::IEventSource* m_eventSource = nullptr;
    std::int32_t m_engineSetting = 0;
    std::string m_downloadFolder;
    // The folder as it was announced: a task is not started in a folder that
    // went away (the engine would make it afresh on whatever lies beneath).
    ferrovane::FolderIdentity m_folderIdentity;
    std::filesystem::path m_engineLibraryPath;
    ferrovane::tagRegTask m_currentTask;
    std::uint32_t m_newTaskSpeedLimit = kNewTaskSpeedLimit;
    std::optional<ferrovane::tagRegSetting> m_proxySetting;
    std::int64_t m_startTime = 0;
    std::int64_t m_endTime = 0;
    bool m_engineInitialised = false;
    // Background mode as the engine has it (off when it starts).
    bool m_engineBackground = false;
    bool m_waiting = false;
    IMessagePresenter* m_presenter = nullptr;
    IHelperSource* m_helpers = nullptr;
    std::string m_helperUrl;         // the current task's helper; empty: the publisher
    std::uint64_t m_helperFrom = 0;  // the task's bytes when the helper began
    std::uint64_t m_doneBytes = 0;   // the current task's bytes, as last reported
    std::uint64_t m_bytesFromHelpers = 0;
    bool m_holding = false;
    bool m_holdForChunks = false;  // the hold ends when the index is in
    CHelperChunks m_helperChunks;
    platform::HWND m_holdWindow = nullptr;
    std::function<std::int64_t()> m_clock;
    ferrovane::CLogChannel m_log;
};

}  // namespace COMMON
