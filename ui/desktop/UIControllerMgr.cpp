#include "ui/desktop/UIControllerMgr.h"

#include <cstdio>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "platform/DebugOutput.h"
#include "platform/Translation.h"
#include "ui/common/ConfigState.h"
#include "ui/desktop/Dialogs.h"

namespace Tarsk {

using namespace ferrovane;

// Exit status when the skin archive cannot be used.
constexpr int kExitSkinUnusable = 5;
// As ferrovane-cli's: the program cannot start (here: its lock folder).
constexpr int kExitStartRefused = 4;

CUIControllerMgr::CUIControllerMgr(GdkPixbuf* icon, platform::HWND parent,
                                   IEventSource* eventSource, platform::HWND eventWindow,
                                   skinlib::UILIB_RESOURCETYPE resourceType, std::string archive)
    : m_icon(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr),
      m_parent(parent),
      m_eventSource(eventSource),
      m_eventWindow(eventWindow),
      m_resourceType(resourceType),
      m_archive(std::move(archive)),
      m_log("UIController") {
    m_downloadWnd.SetEventWindow(eventWindow);
}

CUIControllerMgr::~CUIControllerMgr() {
    if (m_trayIcon) m_trayIcon->Remove();
    m_trayIcon.reset();
    m_webkitWnd.reset();
    m_mainWnd.reset();
    if (m_icon) g_object_unref(m_icon);
}

void CUIControllerMgr::OnCreate() {
    COMMON::NotifyIconData data;
    data.window = m_parent;
    data.callbackMessage = ui::kTrayCallback;
    data.icon = m_icon;
    m_trayIcon = std::make_unique<COMMON::CNotifyIcon>(data, m_parent);
    // A choice in the tray host's own menu is a choice in the skin's popup.
    m_trayIcon->SetMenuHandler([this](int index) {
        if (m_mainWnd) m_mainWnd->ChooseNotifyMenuItem(index);
    });

    m_mainWnd = std::make_unique<CMainfrmWnd>(m_icon, m_eventWindow, m_resourceType, m_archive);
    m_mainWnd->Create(m_parent, "ZELite", skinlib::WS_OVERLAPPEDWINDOW, 0x40300, 0, 0, 100, 100);
    m_mainWnd->SetOwnerHWND(m_parent);
    m_mainWnd->CenterWindow();
    m_skinError = m_mainWnd->PaintManager().LastError();
    // GTK's dialogs (the folder chooser, boxes) follow the desktop's theme
    // unless the main window's skin asks for a dark one.
    if (GtkSettings* settings = gtk_settings_get_default();
        settings && m_mainWnd->PaintManager().DialogTheme() == "dark")
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

    m_webkitWnd =
        std::make_unique<COMMON::CWebkitWnd>(m_eventWindow, m_icon, m_resourceType, m_archive);
    m_webkitWnd->Create(m_mainWnd->GetHWND(), "ZELite", skinlib::WS_OVERLAPPEDWINDOW, 0x300, 0, 0,
                        100, 100);
    m_webkitWnd->SetOwnerHWND(m_mainWnd->GetHWND());
    m_mainWnd->AttachWebkitWnd(m_webkitWnd.get());
}

void CUIControllerMgr::OnUiStart(platform::WPARAM, platform::LPARAM) {
    if (!m_initialised) {
        m_mainController.SetWindows(m_mainWnd.get(), m_webkitWnd.get());
        if (m_eventSource) {
            m_mainController.Init(m_eventSource);
        } else {
            platform::OutputDebugString("IEventSource is NULL.");
        }
        m_mainController.SetTrayIcon(m_trayIcon.get());
        m_trayController.Init(m_trayIcon.get(), m_eventSource, m_eventWindow);
        if (m_eventSource) {
            m_presence.Init(m_eventSource, &m_mainController, m_mainWnd.get(), m_trayIcon.get());
            m_backgroundLimit.Init(m_eventSource, &m_mainController, m_mainWnd.get());
            m_share.Init(m_eventSource);
            m_scheduleNote.Init(m_eventSource, &m_mainController, m_mainWnd.get());
            m_presence.SetSharing([this] { return m_share.Sharing(); });
        }
        m_downloadController.SetMessagePresenter(&m_mainController);
        m_downloadController.SetHelperSource(&m_helpers);
        m_mainController.SetBytesFromLan(
            [this] { return m_downloadController.BytesFromHelpers(); });
        m_downloadController.Init(&m_downloadWnd, m_eventSource);
        m_exitController.SetParentGtkWindow(m_mainWnd->GetGtkWindow());
        m_loginController.SetParentGtkWindow(m_mainWnd->GetGtkWindow());
        m_exitController.Init(m_mainWnd->GetHWND(), m_eventSource, m_eventWindow, m_resourceType,
                              m_archive);
        m_loginController.Init(m_mainWnd->GetHWND(), m_eventSource, m_eventWindow, m_resourceType,
                               m_archive);
        m_settingController.SetParentGtkWindow(m_mainWnd->GetGtkWindow());
        m_settingController.Init(m_mainWnd->GetHWND(), m_eventSource, m_eventWindow, m_resourceType,
                                 m_archive);
        if (m_eventSource)
            m_eventSource->RegisterModuleHandler(ev::kRegCommonSettingUpdate, this,
                                                 &CUIControllerMgr::OnConfigurationSettled);
        m_initialised = true;
    }
    CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));

    if (!m_skinError.empty()) {
        // Nothing to show the player but why; the modules run and save as usual.
        std::fprintf(stderr, "ferrovane: %s\n", m_skinError.c_str());
        // The skin library's own words stay on standard error.
        MessageBoxOk(
            nullptr,
            platform::Tr(
                "Ferrovane 无法显示窗口：皮肤文件（skin/ZELRes_Tarsk.zip）无法使用。\n重新安装 "
                "Ferrovane 可以恢复皮肤；ferrovane-cli 不需要皮肤也能下载。"),
            "Ferrovane");
        m_exitCode = kExitSkinUnusable;
        auto exit = MakeEvent<ev::kAppExitNotify>();
        CEventHub::Instance().Publish(exit);
        CEventHub::Instance().PostToUI(exit);
        return;
    }
    // The configuration module first settles whether another program owns
    // this configuration (that one is brought forward and this one exits):
    // nothing of this program is mapped before, no window, no tray icon.
    if (!ConfigRunning()) ShowAtStart();
}

// The first settings of the user's record come only to the program that
// owns the configuration.
void CUIControllerMgr::OnConfigurationSettled(const std::shared_ptr<CBasicCallBackInfo>&) {
    ShowAtStart();
}

void CUIControllerMgr::ShowAtStart() {
    if (m_shownAtStart || !m_skinError.empty()) return;
    m_shownAtStart = true;
    if (m_startInTray) {
        m_trayIcon->ShowWithRetry();
        m_mainController.StartInBackground();
    } else {
        // The page's load first: its web process starts while the window maps.
        m_webkitWnd->ShowPage(true);
        m_mainWnd->ShowWindow(true);
        m_trayIcon->ShowWithRetry();
    }
    m_mainController.SayIfSignInRefused();
}

void CUIControllerMgr::OnAppExitNotify(const std::shared_ptr<CBasicCallBackInfo>&) {
    platform::OutputDebugString("CUIControllerMgr::OnAppExitNotify");
    if (m_exitCode == 0 && ferrovane::ConfigLockFolderRefused()) {
        // The configuration module stopped the start: the player is told why.
        std::string why;
        for (const auto& warning : ferrovane::ConfigLoadWarnings()) why += warning + "\n";
        std::fprintf(stderr, "ferrovane: %s", why.c_str());
        MessageBoxOk(nullptr, platform::Tr("Ferrovane 无法启动。") + std::string("\n") + why,
                     "Ferrovane");
        m_exitCode = kExitStartRefused;
    }
    platform::PostQuitMessage(0);
}

void CUIControllerMgr::StopDownloadAtOnce() {
    if (m_initialised) m_downloadController.OnAppExitNotify(MakeEvent<ev::kAppExitNotify>());
}

bool CUIControllerMgr::OnTimer(platform::UINT_PTR timerId) {
    if (timerId != COMMON::kTrayRetryTimer) return false;
    if (m_trayIcon) m_trayIcon->ShowWithRetry();
    return true;
}

}  // namespace Tarsk
