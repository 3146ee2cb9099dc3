// What the program says to the desktop around its window: the tray icon's
// status line, the notifications, the reason it keeps the machine awake.
// Message ids, shown through platform::Tr (docs/TRANSLATION.md).
#pragma once

#include "platform/Translation.h"

namespace Tarsk::text {

// The tooltip's second line; %s is the progress ("45.3%").
inline constexpr const char* kTrayDownloading = N_("正在下载 %s");
inline constexpr const char* kTrayPaused = N_("已暂停 %s");
inline constexpr const char* kTrayVerifying = N_("正在校验文件");
inline constexpr const char* kTrayComplete = N_("下载完成");
inline constexpr const char* kTrayFailed = N_("下载失败");

inline constexpr const char* kNotifyCompleteSummary = N_("下载完成");
inline constexpr const char* kNotifyCompleteBody = N_("游戏文件已全部下载完成。");
inline constexpr const char* kNotifyFailedSummary = N_("下载失败");
inline constexpr const char* kNotifyFailedBody = N_("下载已停止，打开主界面查看原因。");
inline constexpr const char* kNotifyShowAction = N_("打开主界面");
// The window went out of sight without a tray icon to bring it back.
inline constexpr const char* kNotifyBackgroundSummary = N_("下载在后台继续");
inline constexpr const char* kNotifyBackgroundBody =
    N_("窗口已隐藏，下载仍在进行。点击“显示窗口”或再次启动 Ferrovane 可以回到窗口。");
inline constexpr const char* kNotifyShowWindowAction = N_("显示窗口");

inline constexpr const char* kInhibitReason = N_("正在下载游戏文件");

// The window back from the background while its limit is in force; %d is
// the limit in KB/s ("恢复全速" beside it is the skin's).
inline constexpr const char* kBackgroundLimitNote = N_("后台模式限速 %dKB/S");

// What a screen reader reads with the progress bar's value; %d is the percent.
inline constexpr const char* kProgressValue = N_("已下载 %d%%");

}  // namespace Tarsk::text
