// The one table of the bus: module-event ids with the payload each carries,
// UI-event message numbers, the bus's own window messages and the root's
// timers, each with its name.
//
// UI events carry two numbers; their column names what wParam and lParam
// mean (UiTaskErrorArgs: task handle, engine error code).
//
// Payload column: `Bare` events carry only the payload's own fields (code,
// value1, value2, text) and are sent as CBasicCallBackInfo; any other type T
// travels as CCallBackInfo<T>. core/Events.h makes and reads them by event, so
// a publisher and a reader cannot disagree on T.
//
// Network requests 0x3409, 0x340B, 0x3413 and 0x3415 are also signals on
// the bus (the configuration's version step, the one-minute ticks); the
// report module sends their tagRemotePolicy form to the root only, made and
// read with net/PolicyEvents.h.
//
// DownloadWaiting (Bare): value1 1 when the running task cannot reach the
// server and waits for the network (the engine retries by itself, nothing is
// failed), 0 when data flows again or the task is gone. The UI message of the
// same name is the engine's word for it, posted about once a second.
//
// SetupLaunchResult (Bare, to the UI): how a LaunchSetup ended; `code` an
// InstallerStartResult (model/InstallerStart.h), `value1` the errno of a
// failed start, `text` the installer's file name.
//
// Module-event id blocks: 0x30xx login, 0x31xx database, 0x32xx configuration,
// 0x33xx download, 0x34xx network requests (odd) and replies (even),
// 0x46xx application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Win32Types.h"

namespace ferrovane {

// The records the payloads carry (model/); the table only names them.
struct tagConfigCommon;
struct tagConfigLoaded;
struct tagDownloadDuration;
struct tagDownloadInfo;
struct tagLoginAccountLists;
struct tagLoginResult;
struct tagMissingUrl;
struct tagRegCommon;
struct tagRegSetting;
struct tagRegTask;
struct tagRemotePolicy;
struct tagXqosData;
struct CUCAction;
struct tagVerifyProgress;
struct tagZELStatistic;
namespace SSO {
struct CQUserInfo;
}

// The payload column's "nothing beyond the payload's own fields".
struct Bare {};

// clang-format off
#define FERROVANE_MODULE_EVENTS(X)                          \
    X(LoginRequest, 0x3000, SSO::CQUserInfo)                \
    X(LoginResponse, 0x3001, tagLoginResult)                \
    X(SSOUIMessageNotify, 0x3002, int)                      \
    X(LogoutRequest, 0x3003, Bare)                          \
    X(LogoutResponse, 0x3004, unsigned long)                \
    X(LoginAccountListUpdate, 0x3005, tagLoginAccountLists) \
    X(LoginUiNotify, 0x3006, tagLoginAccountLists)          \
    X(DatabaseReady, 0x3100, Bare)                          \
    X(ConfigLoaded, 0x3200, tagConfigLoaded)                \
    X(ConfCommonSettingDone, 0x3201, tagConfigCommon)       \
    X(RegCommonSettingUpdate, 0x3202, tagRegCommon)         \
    X(ChangeDownloadPath, 0x3203, std::string)              \
    X(DownloadPathChanged, 0x3204, std::string)             \
    X(TaskStatisticUpdate, 0x3205, tagZELStatistic)         \
    X(DownloadUrlMissing, 0x3206, tagMissingUrl)            \
    X(TaskListUpdate, 0x3207, std::vector<tagRegTask>)      \
    X(StatisticLoaded, 0x3208, tagZELStatistic)             \
    X(ClearDirtyFlag, 0x3209, Bare)                         \
    X(LatestVersionInfo, 0x320A, platform::DWORD)           \
    X(LatestVersionChoice, 0x320B, platform::DWORD)         \
    X(ConfigRefreshAllTasks, 0x320C, Bare)                  \
    X(ExitDialogChoice, 0x320D, Bare)                       \
    X(ExitDialogResult, 0x320E, Bare)                       \
    X(SettingRequest, 0x320F, tagRegSetting)                \
    X(SettingSaved, 0x3210, tagRegSetting)                  \
    X(LaunchSetup, 0x3211, Bare)                            \
    X(OpenDownloadFolder, 0x3212, Bare)                     \
    X(SetupLaunchResult, 0x3213, Bare)                      \
    X(DownloadStateInit, 0x3300, tagZELStatistic)           \
    X(DownloadStart, 0x3301, Bare)                          \
    X(DownloadPause, 0x3302, Bare)                          \
    X(DownloadContinue, 0x3303, Bare)                       \
    X(DownloadSetSpeed, 0x3304, platform::DWORD)            \
    X(NewTaskRequest, 0x3305, tagRegTask)                   \
    X(DownloadNewTask, 0x3306, tagRegTask)                  \
    X(DownloadTaskProgressError, 0x3307, Bare)              \
    X(DownloadTaskSuccess, 0x3308, tagRegTask)              \
    X(DownloadProgress, 0x3309, tagDownloadInfo)            \
    X(DownloadVerifyProgress, 0x330A, tagVerifyProgress)    \
    X(DownloadDuration, 0x330B, tagDownloadDuration)        \
    X(DownloadWaiting, 0x330C, Bare)                        \
    X(IpPolicyRequest, 0x3401, tagRemotePolicy)             \
    X(IpPolicyResponse, 0x3402, tagRemotePolicy)            \
    X(UinPolicyRequest, 0x3403, tagRemotePolicy)            \
    X(UinPolicyResponse, 0x3404, tagRemotePolicy)           \
    X(VivaOpenPolicyRequest, 0x3405, tagRemotePolicy)       \
    X(VivaOpenPolicyResponse, 0x3406, tagRemotePolicy)      \
    X(VivaClosePolicyRequest, 0x3407, tagRemotePolicy)      \
    X(VivaClosePolicyResponse, 0x3408, tagRemotePolicy)     \
    X(LatestVersionPolicyRequest, 0x3409, tagConfigCommon)  \
    X(LatestVersionPolicyResponse, 0x340A, tagRemotePolicy) \
    X(RealtimeReportPolicyRequest, 0x340B, Bare)            \
    X(RealtimeReportPolicyResponse, 0x340C, tagRemotePolicy) \
    X(XqosReport, 0x340D, tagXqosData)                      \
    X(XqosReportDone, 0x340E, tagXqosData)                  \
    X(UserActionReport, 0x340F, Bare)                       \
    X(UserAction, 0x3410, CUCAction)                        \
    X(DownloadTaskStarted, 0x3411, Bare)                    \
    X(ReportActionsRequest, 0x3413, Bare)                   \
    X(ReportActionsResponse, 0x3414, tagRemotePolicy)       \
    X(BulletinRequest, 0x3415, Bare)                        \
    X(BulletinResponse, 0x3416, tagRemotePolicy)            \
    X(DownloadErrorReport, 0x00C8, Bare)                    \
    X(UiReady, 0x4600, std::vector<platform::DWORD>)        \
    X(AppExitNotify, 0x4601, Bare)                          \
    X(ActivateInstance, 0x17EF, std::string)
// clang-format on

// What a UI message carries in wParam and lParam, by meaning. A click, a
// dialog's close or the tray's "show the window" carries nothing (UiNoArgs).
struct UiNoArgs {
    using WParam = platform::WPARAM;  // unused
    using LParam = platform::LPARAM;  // unused
};
struct UiTaskArgs {  // the engine's task handle; lParam unused
    using WParam = std::uint32_t;
    using LParam = platform::LPARAM;
};
struct UiTaskErrorArgs {  // task handle, nimbradl::ErrorCode
    using WParam = std::uint32_t;
    using LParam = std::uint32_t;
};
struct UiTaskNotifyArgs {  // task handle, nimbradl::NotifyKind
    using WParam = std::uint32_t;
    using LParam = std::uint32_t;
};
struct UiTaskPercentArgs {  // task handle, whole percent verified
    using WParam = std::uint32_t;
    using LParam = std::uint32_t;
};
struct UiProgressArgs {  // progress in 1/100 000, speed in KB/s
    using WParam = platform::WPARAM;
    using LParam = std::uint32_t;
};
// A text the poster allocated (std::wstring*); the handler frees it, and a
// message that cannot be delivered frees it through its reclaim function.
struct UiOwnedTextArgs {  // the text; lParam unused
    using WParam = platform::WPARAM;
    using LParam = platform::LPARAM;
};
struct UiOwnedTextPairArgs {  // the text, the caption (both std::wstring*)
    using WParam = platform::WPARAM;
    using LParam = platform::LPARAM;
};
struct UiTrayArgs {  // the icon's id, the mouse message (514 up, 515 double, 516 right)
    using WParam = std::uint32_t;
    using LParam = platform::LPARAM;
};

#define FERROVANE_UI_EVENTS(X)                      \
    X(UiStart, 3525, UiNoArgs)                      \
    X(ShowMainWindow, 3527, UiNoArgs)               \
    X(SettingClick, 3529, UiNoArgs)                 \
    X(MinimizeClick, 3530, UiNoArgs)                \
    X(CloseClick, 3531, UiNoArgs)                   \
    X(QueryEndSession, 3532, UiNoArgs)              \
    X(LoginClick, 3534, UiNoArgs)                   \
    X(LogoutClick, 3535, UiNoArgs)                  \
    X(DownloadClick, 3536, UiNoArgs)                \
    X(PauseClick, 3537, UiNoArgs)                   \
    X(ContinueClick, 3538, UiNoArgs)                \
    X(SetupClick, 3539, UiNoArgs)                   \
    X(OpenFolderClick, 3540, UiNoArgs)              \
    X(OpenUrl1, 3541, UiOwnedTextArgs)              \
    X(OpenUrl2, 3542, UiOwnedTextArgs)              \
    X(OpenUrl3, 3543, UiOwnedTextArgs)              \
    X(GiftEnabled, 3547, UiNoArgs)                  \
    X(TrayRightClick, 3559, UiNoArgs)               \
    X(MenuQuit, 3560, UiNoArgs)                     \
    X(WebMessageBox, 3561, UiOwnedTextPairArgs)     \
    X(WebOpenUrl, 3562, UiOwnedTextArgs)            \
    X(WebDebugOutput, 3563, UiOwnedTextArgs)        \
    X(LoginWindow1, 3564, UiNoArgs)                 \
    X(LoginWindow2, 3565, UiNoArgs)                 \
    X(LoginWindow3, 3566, UiNoArgs)                 \
    X(LoginWindow4, 3567, UiNoArgs)                 \
    X(ExitWindow1, 3568, UiNoArgs)                  \
    X(ExitWindow2, 3569, UiNoArgs)                  \
    X(SettingWindow1, 3570, UiNoArgs)               \
    X(SettingWindow2, 3571, UiNoArgs)               \
    X(TrayCallback, 3573, UiTrayArgs)               \
    X(ChangeDirClick, 3575, UiNoArgs)               \
    X(VerifyClick, 3576, UiNoArgs)                  \
    X(FullSpeedClick, 3577, UiNoArgs)               \
    X(DownloadTaskComplete, 3579, UiTaskArgs)       \
    X(DownloadFail, 3580, UiTaskErrorArgs)          \
    X(DownloadTaskError, 3581, UiTaskNotifyArgs)    \
    X(DownloadTaskStopped, 3582, UiTaskPercentArgs) \
    X(DownloadSwitchXF, 3583, UiTaskArgs)           \
    X(DownloadProgressTick, 3584, UiProgressArgs)   \
    X(DownloadWaiting, 3585, UiTaskArgs)

namespace ev {
#define FERROVANE_DECLARE_EVENT(name, value, payload) inline constexpr std::int32_t k##name = value;
FERROVANE_MODULE_EVENTS(FERROVANE_DECLARE_EVENT)
#undef FERROVANE_DECLARE_EVENT

// The payload type of each module event: EventTraits<ev::kTaskListUpdate>::Payload.
// Ids the table does not hold have no traits.
template <std::int32_t Id>
struct EventTraits;
#define FERROVANE_DECLARE_TRAITS(name, value, payload) \
    template <>                                        \
    struct EventTraits<value> {                        \
        using Payload = payload;                       \
    };
FERROVANE_MODULE_EVENTS(FERROVANE_DECLARE_TRAITS)
#undef FERROVANE_DECLARE_TRAITS
}  // namespace ev

namespace ui {
#define FERROVANE_DECLARE_EVENT(name, value, args) inline constexpr platform::UINT k##name = value;
FERROVANE_UI_EVENTS(FERROVANE_DECLARE_EVENT)
#undef FERROVANE_DECLARE_EVENT

// The arguments of each UI event: UiEventTraits<ui::kDownloadFail>::Args.
template <platform::UINT Message>
struct UiEventTraits;
#define FERROVANE_DECLARE_TRAITS(name, value, args) \
    template <>                                     \
    struct UiEventTraits<value> {                   \
        using Args = args;                          \
    };
FERROVANE_UI_EVENTS(FERROVANE_DECLARE_TRAITS)
#undef FERROVANE_DECLARE_TRAITS
inline constexpr platform::UINT kFirst = 3525;
inline constexpr platform::UINT kLast = 3585;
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
