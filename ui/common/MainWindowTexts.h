// The main window's prompts and fixed labels, shown the same way by every
// front end (a dialog in the window, a line or a question on the terminal).
#pragma once

namespace ferrovane::text {

// Caption of the main window's message boxes.
inline constexpr const char* kPromptCaption = "提示";
inline constexpr const char* kFolderInvalid = "请重新检查当前的下载路径是否有效！";
inline constexpr const char* kKeepOldVersion = "发现新版本，是否继续下载旧版本？";
inline constexpr const char* kDownloadNewVersion = "发现新版本，是否下载新版本？";
// Debug line when the new version is chosen.
inline constexpr const char* kNewVersionChosen = "下载新版本";
// "%u" is the percent of the files checked so far.
inline constexpr const char* kVerifyingFormat = "正在后台校验下载的文件，已校验 %u%%";
// The player's check of the game's files (the tray menu's item, the complete
// state's link): the boxes' caption and what they say. "%zu" is a number of files.
inline constexpr const char* kCheckCaption = "校验游戏文件";
inline constexpr const char* kCheckAllGoodFormat = "校验完成：%zu 个游戏文件全部完好。";
inline constexpr const char* kCheckRepairFormat =
    "校验完成：%zu 个文件损坏或缺失，将重新下载。\n现在开始修复吗？";
inline constexpr const char* kCheckWhileDownloading = "正在下载，下载完成后才能校验游戏文件。";
// Title of the folder chooser of the change-folder button.
inline constexpr const char* kChooseFolderTitle = "选择文件路径";
// A sign-in the component refused: "%d" is its result code; its reason follows
// on the next line.
inline constexpr const char* kLoginFailedFormat = "登录失败（错误码 %d）";
inline constexpr const char* kLoginCaption = "登录";
// Nothing could open a folder or an address (no xdg-open, or it found no
// program for it): "%s" is what was to be opened.
inline constexpr const char* kOpenFailedFormat =
    "无法打开：%s\n没有可以打开它的程序（xdg-utils 提供 xdg-open）。";

}  // namespace ferrovane::text
