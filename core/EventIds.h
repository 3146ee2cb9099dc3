// The one table of the bus: module-event ids, UI-event message numbers, the
// bus's own window messages and the root's timers, each with its name.
//
// Module-event id blocks: 0x30xx login, 0x31xx database, 0x32xx configuration,
// 0x33xx download, 0x34xx network requests (odd) and replies (even),
// 0x46xx application.
#pragma once

#include <cstdint>

#include "platform/Win32Types.h"

namespace ferrovane {

#define FERROVANE_MODULE_EVENTS(X)          \
    X(LoginRequest, 0x3000)                 \
    X(LoginResponse, 0x3001)                \
    X(SSOUIMessageNotify, 0x3002)           \
    X(LogoutRequest, 0x3003)                \
    X(LogoutResponse, 0x3004)               \
    X(LoginAccountListUpdate, 0x3005)       \
    X(LoginUiNotify, 0x3006)                \
    X(DatabaseReady, 0x3100)                \
    X(ConfigLoaded, 0x3200)                 \
    X(ConfCommonSettingDone, 0x3201)        \
    X(RegCommonSettingUpdate, 0x3202)       \
    X(ChangeDownloadPath, 0x3203)           \
    X(DownloadPathChanged, 0x3204)          \
    X(TaskStatisticUpdate, 0x3205)          \
    X(DownloadUrlMissing, 0x3206)           \
    X(TaskListUpdate, 0x3207)               \
    X(StatisticLoaded, 0x3208)              \
    X(ClearDirtyFlag, 0x3209)               \
    X(LatestVersionInfo, 0x320A)            \
    X(LatestVersionChoice, 0x320B)          \
    X(ConfigRefreshAllTasks, 0x320C)        \
    X(ExitDialogChoice, 0x320D)             \
    X(ExitDialogResult, 0x320E)             \
    X(SettingRequest, 0x320F)               \
    X(SettingSaved, 0x3210)                 \
    X(LaunchSetup, 0x3211)                  \
    X(OpenDownloadFolder, 0x3212)           \
    X(DownloadStateInit, 0x3300)            \
    X(DownloadStart, 0x3301)                \
    X(DownloadPause, 0x3302)                \
    X(DownloadContinue, 0x3303)             \
    X(DownloadSetSpeed, 0x3304)             \
    X(NewTaskRequest, 0x3305)               \
    X(DownloadNewTask, 0x3306)              \
    X(DownloadTaskProgressError, 0x3307)    \
    X(DownloadTaskSuccess, 0x3308)          \
    X(DownloadProgress, 0x3309)             \
    X(DownloadVerifyProgress, 0x330A)       \
    X(DownloadDuration, 0x330B)             \
    X(IpPolicyRequest, 0x3401)              \
    X(IpPolicyResponse, 0x3402)             \
    X(UinPolicyRequest, 0x3403)             \
    X(UinPolicyResponse, 0x3404)            \
    X(VivaOpenPolicyRequest, 0x3405)        \
    X(VivaOpenPolicyResponse, 0x3406)       \
    X(VivaClosePolicyRequest, 0x3407)       \
    X(VivaClosePolicyResponse, 0x3408)      \
    X(LatestVersionPolicyRequest, 0x3409)   \
    X(LatestVersionPolicyResponse, 0x340A)  \
    X(RealtimeReportPolicyRequest, 0x340B)  \
    X(RealtimeReportPolicyResponse, 0x340C) \
    X(XqosReport, 0x340D)                   \
    X(XqosReportDone, 0x340E)               \
    X(UserActionReport, 0x340F)             \
    X(UserAction, 0x3410)                   \
    X(DownloadTaskStarted, 0x3411)          \
    X(ReportActionsRequest, 0x3413)         \
    X(ReportActionsResponse, 0x3414)        \
    X(BulletinRequest, 0x3415)              \
    X(BulletinResponse, 0x3416)             \
    X(DownloadErrorReport, 0x00C8)          \
    X(UiReady, 0x4600)                      \
    X(AppExitNotify, 0x4601)                \
    X(ActivateInstance, 0x17EF)

#define FERROVANE_UI_EVENTS(X)    \
    X(UiStart, 3525)              \
    X(ShowMainWindow, 3527)       \
    X(SettingClick, 3529)         \
    X(MinimizeClick, 3530)        \
    X(CloseClick, 3531)           \
    X(QueryEndSession, 3532)      \
    X(LoginClick, 3534)           \
    X(LogoutClick, 3535)          \
    X(DownloadClick, 3536)        \
    X(PauseClick, 3537)           \
    X(ContinueClick, 3538)        \
    X(SetupClick, 3539)           \
    X(OpenFolderClick, 3540)      \
    X(OpenUrl1, 3541)             \
    X(OpenUrl2, 3542)             \
    X(OpenUrl3, 3543)             \
    X(GiftEnabled, 3547)          \
    X(TrayRightClick, 3559)       \
    X(MenuQuit, 3560)             \
    X(WebMessageBox, 3561)        \
    X(WebOpenUrl, 3562)           \
    X(WebDebugOutput, 3563)       \
    X(LoginWindow1, 3564)         \
    X(LoginWindow2, 3565)         \
    X(LoginWindow3, 3566)         \
    X(LoginWindow4, 3567)         \
    X(ExitWindow1, 3568)          \
    X(ExitWindow2, 3569)          \
    X(SettingWindow1, 3570)       \
    X(SettingWindow2, 3571)       \
    X(TrayCallback, 3573)         \
    X(ChangeDirClick, 3575)       \
    X(DownloadTaskComplete, 3579) \
    X(DownloadFail, 3580)         \
    X(DownloadTaskError, 3581)    \
    X(DownloadTaskStopped, 3582)  \
    X(DownloadSwitchXF, 3583)     \
    X(DownloadProgressTick, 3584)

namespace ev {
#define FERROVANE_DECLARE_EVENT(name, value) inline constexpr std::int32_t k##name = value;
FERROVANE_MODULE_EVENTS(FERROVANE_DECLARE_EVENT)
#undef FERROVANE_DECLARE_EVENT
}  // namespace ev

namespace ui {
#define FERROVANE_DECLARE_EVENT(name, value) inline constexpr platform::UINT k##name = value;
FERROVANE_UI_EVENTS(FERROVANE_DECLARE_EVENT)
#undef FERROVANE_DECLARE_EVENT
inline constexpr platform::UINT kFirst = 3525;
inline constexpr platform::UINT kLast = 3584;
}  // namespace ui

// Window messages of the bus itself.
namespace msg {
inline constexpr platform::UINT kPublishFromUi = 6124;     // root window: publish a reply
inline constexpr platform::UINT kRootRequest = 6125;       // root window: run a request
inline constexpr platform::UINT kDispatchToUi = 6126;      // base window: dispatch to controllers
inline constexpr platform::UINT kActivateInstance = 6127;  // base window: from a second instance
}  // namespace msg

// The root's repeating one-minute timers.
namespace timer {
inline constexpr platform::UINT_PTR kRealtimeReport = 203;
inline constexpr platform::UINT_PTR kReportActions = 205;
inline constexpr platform::UINT kRootTimerPeriodMs = 60000;
}  // namespace timer

// "LoginRequest" for 0x3000; nullptr for an id the table does not hold.
const char* ModuleEventName(std::int32_t id);
// "DownloadClick" for 3536; nullptr for a number the table does not hold.
const char* UiEventName(platform::UINT message);

}  // namespace ferrovane
