// What the program says to the desktop around its window: the tray icon's
// status line, the notifications, the reason it keeps the machine awake.
#pragma once

namespace Tarsk::text {

// The tooltip's second line; %s is the progress ("45.3%").
inline constexpr const char* kTrayDownloading = "正在下载 %s";
inline constexpr const char* kTrayPaused = "已暂停 %s";
inline constexpr const char* kTrayVerifying = "正在校验文件";
inline constexpr const char* kTrayComplete = "下载完成";
inline constexpr const char* kTrayFailed = "下载失败";

inline constexpr const char* kNotifyCompleteSummary = "下载完成";
inline constexpr const char* kNotifyCompleteBody = "游戏文件已全部下载完成。";
inline constexpr const char* kNotifyFailedSummary = "下载失败";
inline constexpr const char* kNotifyFailedBody = "下载已停止，打开主界面查看原因。";
inline constexpr const char* kNotifyShowAction = "打开主界面";

inline constexpr const char* kInhibitReason = "正在下载游戏文件";

}  // namespace Tarsk::text
