// The main window's prompts and fixed labels, shown the same way by every
// front end (a dialog in the window, a line or a question on the terminal).
// Message ids: shown through platform::Tr (docs/TRANSLATION.md).
#pragma once

#include "platform/Translation.h"

namespace ferrovane::text {

// Caption of the main window's message boxes.
inline constexpr const char* kPromptCaption = N_("提示");
inline constexpr const char* kFolderInvalid = N_("请重新检查当前的下载路径是否有效！");
inline constexpr const char* kKeepOldVersion = N_("发现新版本，是否继续下载旧版本？");
inline constexpr const char* kDownloadNewVersion = N_("发现新版本，是否下载新版本？");
inline constexpr const char* kUpdateFetches = N_("更新需要下载 %s");
// Debug line when the new version is chosen.
inline constexpr const char* kNewVersionChosen = N_("下载新版本");
// "%u" is the percent of the files checked so far.
inline constexpr const char* kVerifyingFormat = N_("正在后台校验下载的文件，已校验 %u%%");
// The move of the game to another folder: "%u" is the percent moved.
inline constexpr const char* kMovingFormat = N_("正在移动游戏，已完成 %u%%");
// The player's check of the game's files (the tray menu's item, the complete
// state's link): the boxes' caption and what they say. "%zu" is a number of files.
inline constexpr const char* kCheckCaption = N_("校验游戏文件");
inline constexpr const char* kCheckAllGoodFormat = N_("校验完成：%zu 个游戏文件全部完好。");
inline constexpr const char* kCheckRepairFormat =
    N_("校验完成：%zu 个文件损坏或缺失，将重新下载。\n现在开始修复吗？");
inline constexpr const char* kCheckWhileDownloading = N_("正在下载，下载完成后才能校验游戏文件。");
// Title of the folder chooser of the change-folder button.
inline constexpr const char* kChooseFolderTitle = N_("选择文件路径");
// A sign-in the component refused: "%d" is its result code; the kind of
// failure follows on the next line (SignInTexts.h).
inline constexpr const char* kLoginFailedFormat = N_("登录失败（错误码 %d）");
inline constexpr const char* kLoginCaption = N_("登录");
// Nothing could open a folder or an address (no xdg-open, or it found no
// program for it): "%s" is what was to be opened.
inline constexpr const char* kOpenFailedFormat =
    N_("无法打开：%s\n没有可以打开它的程序（xdg-utils 提供 xdg-open）。");

}  // namespace ferrovane::text
