// Every log line and message of the download side, in one place.
#pragma once

#include <cstdint>

#include "nimbradl/NimbraEngine.h"
#include "platform/Translation.h"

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
inline constexpr const char* kApplyProxy = "[CDownloadController::ApplyProxy] type %d, %s:%u";
inline constexpr const char* kOnEngineError =
    "[CDownloadController::OnDownloadFailMessage] engine error %u";
inline constexpr const char* kOnRefreshAllTasks = "[CDownloadController::OnConfigRefreshAllTasks]";
inline constexpr const char* kOnAppExit = "[CDownloadController::OnAppExitNotify]";
inline constexpr const char* kOnProgressError =
    "[CDownloadController::OnDownloadTaskProgressError]";
inline constexpr const char* kOnSwitchXF = "[CDownloadController::OnDownloadSwitchXF]";
// The engine cannot reach the server and waits (1), or data flows again (0).
inline constexpr const char* kOnWaiting = "[CDownloadController::OnDownloadWaiting] %d";
// A task not started: the download folder went away (the front end waits for it).
inline constexpr const char* kFolderGoneNoStart =
    "[CDownloadController::StartTask] Download folder gone, task not started.(%s)";
// When a file is finished: support can see how fast the next one follows.
inline constexpr const char* kOnTaskComplete = "[CDownloadController::OnDownloadTaskComplete]";

// Engine failures the player is told about: message ids, shown through
// platform::Tr by the front end (the English is po/en.po's). Caption of every
// such box:
inline constexpr const char* kErrorCaption = N_("错误");
inline constexpr const char* kFileReadWriteError = N_("读写文件错误，请检查下载目录是否存在！");
inline constexpr const char* kCheckDiskSpace = N_("请检查磁盘空间是否不足！");
// A download folder nothing can be written into: the folder, then why in the
// player's words (system/FileSystemErrors.h: no permission, read-only, …).
inline constexpr const char* kFolderUnwritable = N_("无法写入下载目录 %s：%s");

// An engine error that stops the download, and the design's message for it.
struct EngineStopText {
    std::uint32_t code;
    const char* message;
};

// The codes the engine reports and after which the download stops with a
// message: the disk or the folder fails every file alike; a file still wrong
// after its repair stops the download as the design has it.
inline constexpr EngineStopText kEngineStopTexts[] = {
    {nimbradl::kErrorDiskFull, N_("磁盘空间不够，请检查您的磁盘大小")},
    {nimbradl::kErrorDigestMismatch, N_("修复失败")},
    {nimbradl::kErrorAllocation, N_("分配文件空间时候出现错误，请检查磁盘")},
    {nimbradl::kErrorFileLocked, N_("下载文件正被其他程序使用，请关闭该程序后重新下载")},
};

// The codes that end one file only: what its server sent for it, or what
// stands at its name in the folder (a link, a pipe, a second hard link, a
// link in place of a sub-folder). The file is booked failed, the player is
// told which file and why, and the other files go on; the next start tries
// it again.
inline constexpr EngineStopText kEngineFileTexts[] = {
    {nimbradl::kErrorRangeBeyondLength, N_("分段下载时，分段超出文件长度")},
    {nimbradl::kErrorTargetExists, N_("目标文件已经存在，无法覆盖")},
    {nimbradl::kErrorSizeMismatch, N_("返回文件大小不一致")},
    {nimbradl::kErrorFetchBound, N_("服务器一再中断或发送过多数据，超出了该文件的下载上限")},
};
// The line for such a file: its save name, the reason (both shown as they
// are in the run's language).
inline constexpr const char* kFileFailedFormat = N_("%s 下载失败：%s；已记下，继续下载其余文件");
// A machine of the local network that failed, stalled, was too slow or sent
// wrong bytes: its host and the file whose rest comes from the publisher.
inline constexpr const char* kHelperLeftFormat =
    N_("局域网中的 %s 出错、停顿或太慢，不再使用它：%s 从发行商的服务器继续下载");
inline constexpr const char* kHelperStart = "[CDownloadController] helper %s for %s";
inline constexpr const char* kHelperHold = "[CDownloadController] listening for helpers before %s";
inline constexpr const char* kHelperIndexFetch =
    "[CDownloadController] the publisher's chunk index of %s, for its helper";
inline constexpr const char* kHelperChunks =
    "[CDownloadController] %s: %zu chunks, the helper's bytes checked by them";
inline constexpr const char* kHelperNoChunks =
    "[CDownloadController] %s: no chunk index (%s), the helper's bytes checked by its MD5";

// The design's table also has a copy-error text; the engine reports no such
// error, so no code maps to it. Kept for a front end that wants the text.
inline constexpr const char* kCopyFileError = N_("拷贝文件错误，请尝试重新下载");

// The message for an engine error code that stops the download, or nullptr
// when the code is not one of them (kErrorFileIo has its own message by disk
// state, kErrorUrlMissing moves on).
inline const char* EngineStopMessage(std::uint32_t code) {
    for (const auto& entry : kEngineStopTexts) {
        if (entry.code == code) return entry.message;
    }
    return nullptr;
}

// The reason for an engine error code that ends one file only, or nullptr.
inline const char* EngineFileMessage(std::uint32_t code) {
    for (const auto& entry : kEngineFileTexts) {
        if (entry.code == code) return entry.message;
    }
    return nullptr;
}

}  // namespace ferrovane::text
