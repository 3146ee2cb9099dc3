// Every log line and message of the download side, in one place.
#pragma once

#include <cstdint>

namespace ferrovane::text {

// The download module.
inline constexpr const char* kNoTaskOnDownloadStart =
    "[CDownloadModule::OnDownloadStart] No task to work on.";
inline constexpr const char* kNoTaskOnNewTaskRequest =
    "[CDownloadModule::OnNewTaskRequest] No task to work on.";
inline constexpr const char* kNoTaskOnDownloadTaskSuccess =
    "[CDownloadModule::OnDownloadTaskSuccess] No task to work on.";

// The download controller.
inline constexpr const char* kControllerNoEventSource =
    "CDownloadController::Init (EventSource is Null)";
inline constexpr const char* kConfCommonCastFailed =
    "[CDownloadController::OnConfCommonSettingDone]Dynamic cast failed.";
inline constexpr const char* kRegCommonCastFailed =
    "[CDownloadController::OnRegCommonSettingUpdate]Dynamic cast failed.";
inline constexpr const char* kInitEngineFailedAtSetting =
    "[CDownloadController::OnConfCommonSettingDone] Initialize NimbraDll failed.(%d)";
inline constexpr const char* kInitEngineFailedAtRecreate =
    "[CDownloadController::OnDownloadFail] Initialize NimbraDll failed.(%d)";
inline constexpr const char* kStartNewTaskFailed =
    "[CDownloadController::OnDownloadNewTask] Start new task failed.(%d)";
inline constexpr const char* kSetStartTime = "[CDownloadController::SetDownloadStartTime]";
inline constexpr const char* kSetEndTime = "[CDownloadController::SetDownloadEndTime]";
inline constexpr const char* kOnPause = "[CDownloadController::OnDownloadPause]";
inline constexpr const char* kOnContinue = "[CDownloadController::OnDownloadContinue]";
inline constexpr const char* kOnSetSpeed = "[CDownloadController::OnDownloadSetSpeed] %u";
inline constexpr const char* kOnRefreshAllTasks = "[CDownloadController::OnConfigRefreshAllTasks]";
inline constexpr const char* kOnAppExit = "[CDownloadController::OnAppExitNotify]";
inline constexpr const char* kOnProgressError =
    "[CDownloadController::OnDownloadTaskProgressError]";
inline constexpr const char* kOnSwitchXF = "[CDownloadController::OnDownloadSwitchXF]";
// When a file is finished: support can see how fast the next one follows.
inline constexpr const char* kOnTaskComplete = "[CDownloadController::OnDownloadTaskComplete]";

// Engine failures the player is told about. Caption of every such box:
inline constexpr const char* kErrorCaption = "错误";
inline constexpr const char* kFileReadWriteError = "读写文件错误，请检查下载目录是否存在！";
inline constexpr const char* kCheckDiskSpace = "请检查磁盘空间是否不足！";

// The message for an engine error code that stops the download, or nullptr
// when the code is not one of them (codes 4 and 5 have their own handling).
inline const char* EngineStopMessage(std::uint32_t code) {
    switch (code) {
        case 1:
            return "磁盘空间不够，请检查您的磁盘大小";
        case 3:
            return "修复失败";
        case 15:
            return "分段下载时，分段超出文件长度";
        case 16:
            return "拷贝文件错误，请尝试重新下载";
        case 17:
            return "分配文件空间时候出现错误，请检查磁盘";
        case 18:
            return "目标文件已经存在，无法覆盖";
        case 19:
            return "返回文件大小不一致";
        default:
            return nullptr;
    }
}

}  // namespace ferrovane::text
