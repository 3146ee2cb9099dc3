// ferrovane: the windowed downloader. The shell's start-up on GTK: the
// display, the web engine, the skin archive beside the program, the hidden
// base window (modules, then the controller manager, then UiStart), the one
// message loop on the GLib main context, and the orderly shutdown.
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif
#include <glib-unix.h>
#include <glog/logging.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BaseWnd.h"
#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
#include "platform/DebugOutput.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "platform/Translation.h"
#include "skinlib/PaintManager.h"
#include "system/AutoStartEntry.h"
#include "system/PrivateMemory.h"
#include "system/SingleInstance.h"
#include "ui/common/ConfigState.h"
#include "ui/common/ModuleParts.h"
#include "ui/common/QuitSignals.h"
#include "ui/common/StartFolder.h"
#include "ui/desktop/Dialogs.h"
#include "ui/desktop/UIControllerMgr.h"
#ifdef FERROVANE_STATE_PROBE
#include "ui/desktop/UiProbe.h"
#endif
#include "ui/desktop/WebkitWnd.h"
#include "webview/Wke.h"

namespace {

using namespace ferrovane;

constexpr const char* kSkinArchive = "ZELRes_Tarsk.zip";
constexpr const char* kIconFile = "common/Tarsk.png";

constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 64;
constexpr int kExitFolderError = 3;
constexpr int kExitSetupError = 4;
constexpr const char* kBoxCaption = "Ferrovane";

// The help, in the run's language (platform::Tr).
constexpr const char* kUsage =
    N_("用法：ferrovane [--dir 文件夹] [--page-host 网址] [--tray] [--verbose] [--help]\n"
       "\n"
       "窗口版下载器：把游戏的文件下载到程序旁记录的下载目录（Database/reg.db），\n"
       "在主窗口中显示进度，旁边是发行商的页面，还有托盘图标；所有文件完成后启动安装程序。\n"
       "\n"
       "  --dir 文件夹      从现在起下载到这个文件夹（和“更改目录”按钮一样）\n"
       "  --page-host 网址  发行商页面的来源（默认：打包时设定的主机；没有设定时窗口显示\n"
       "                    页面无法打开）；页面的路径由皮肤给出\n"
       "  --tray            启动到托盘：下载在后台继续，窗口和页面在第一次打开时才显示\n"
       "                    （开机自启动用这个参数）\n"
       "  --verbose         同时把程序的调试信息写到标准错误输出\n"
       "\n"
       "没有显示器时说明情况并以 1 退出：ferrovane-cli 可以在终端中进行同样的下载。\n");

struct Options {
    std::string folder;
    std::string pageHost;
    bool startInTray = false;
    bool verbose = false;
};

std::optional<int> ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(platform::Tr(kUsage), stdout);
            return 0;
        }
        if (argument == "--dir" && i + 1 < argc && *argv[i + 1]) {
            options.folder = argv[++i];
            continue;
        }
        if (argument == "--page-host" && i + 1 < argc &&
            (std::strncmp(argv[i + 1], "http://", 7) == 0 ||
             std::strncmp(argv[i + 1], "https://", 8) == 0)) {
            options.pageHost = argv[++i];
            while (!options.pageHost.empty() && options.pageHost.back() == '/')
                options.pageHost.pop_back();
            continue;
        }
        if (argument == ferrovane::kStartInTray) {
            options.startInTray = true;
            continue;
        }
        if (argument == "--verbose") {
            options.verbose = true;
            continue;
        }
        std::fprintf(stderr, "%s\n\n%s",
                     platform::TrFormat("ferrovane：无效的参数“%s”", argv[i]).c_str(),
                     platform::Tr(kUsage));
        return kExitUsage;
    }
    return std::nullopt;
}

// The application icon from the skin archive; the desktop theme's download
// icon when the archive has none.
GdkPixbuf* LoadApplicationIcon() {
    skinlib::CPaintManagerUI loader;
    if (GdkPixbuf* icon = loader.LoadImage(kIconFile)) return icon;
    return gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), "folder-download", 64,
                                    GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
}

// A start that cannot go on: said on standard error, and in a box, since a
// player who started from the menu reads no terminal.
int FailAtStart(const std::string& sentence, int exitCode) {
    std::fprintf(stderr, "ferrovane: %s\n", sentence.c_str());
    Tarsk::MessageBoxOk(nullptr, sentence, kBoxCaption);  // the name: no translation
    return exitCode;
}

// What must happen when the display goes away under the running program:
// the download stops where it is and the modules save, without touching
// the display again.
std::function<void()> g_onDisplayLost;

// Xlib's I/O error handler may not return (Xlib ends the process after it);
// GDK's own ends with status 1 and nothing saved. This one ends through the
// saving steps, then leaves without the toolkit's exit handlers (they would
// speak to the lost display).
[[noreturn]] void LeaveAfterLostDisplay() {
    std::fputs(platform::Tr("ferrovane：与显示器的连接断开了；正在保存并退出\n"), stderr);
    if (auto onLost = std::exchange(g_onDisplayLost, nullptr)) onLost();
    FlushLogs();
    _exit(0);
}

int OnDisplayLost(Display*) { LeaveAfterLostDisplay(); }

#ifdef GDK_WINDOWING_WAYLAND
// GDK leaves at once (status 1, nothing saved) when it finds the compositor
// gone: in its source's check (a read fails) or already in its prepare (a
// flush of pending requests fails). A source of higher priority looks at the
// connection first, in its own prepare and check, on every turn of the loop:
// once it is ready, GDK's source is neither prepared nor checked again, and
// the exit takes the way of a lost X display.
struct HangUpWatch {
    GSource source;
    int fd;
};

bool ConnectionHungUp(int fd) {
    pollfd connection{fd, 0, 0};
    return ::poll(&connection, 1, 0) > 0 && (connection.revents & (POLLHUP | POLLERR));
}

gboolean HangUpPrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return ConnectionHungUp(reinterpret_cast<HangUpWatch*>(source)->fd);
}

gboolean HangUpCheck(GSource* source) {
    return ConnectionHungUp(reinterpret_cast<HangUpWatch*>(source)->fd);
}

gboolean HangUpDispatch(GSource*, GSourceFunc, gpointer) { LeaveAfterLostDisplay(); }

GSourceFuncs g_hangUpFuncs = {HangUpPrepare, HangUpCheck, HangUpDispatch,
                              nullptr,       nullptr,     nullptr};

void WatchWaylandConnection(GdkDisplay* display) {
    if (!GDK_IS_WAYLAND_DISPLAY(display)) return;
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    GSource* source = g_source_new(&g_hangUpFuncs, sizeof(HangUpWatch));
    reinterpret_cast<HangUpWatch*>(source)->fd = fd;
    g_source_add_unix_fd(source, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
#endif

struct SignalContext {
    platform::HWND baseWindow = nullptr;
    Tarsk::CUIControllerMgr* manager = nullptr;
};

// A quit signal (SIGTERM, SIGINT, SIGHUP: ui/common/QuitSignals.h): the
// session is ending, as WM_QUERYENDSESSION. Open boxes close first, each with
// the answer that keeps what is on disk: one waiting for the player would
// hold the exit as long as it stays open.
gboolean OnQuitSignal(gpointer data) {
    auto* context = static_cast<SignalContext*>(data);
    Tarsk::CloseAllBoxes();
    if (context->baseWindow) platform::PostMessage(context->baseWindow, ui::kQueryEndSession, 0, 0);
    return G_SOURCE_CONTINUE;
}

#ifdef FERROVANE_STATE_PROBE
// The test build only (ferrovane-probed): SIGUSR2 writes what the window shows.
gboolean OnProbeSignal(gpointer data) {
    auto* context = static_cast<SignalContext*>(data);
    if (const char* actions = std::getenv("FERROVANE_TEST_UI_ACTIONS");
        actions && *actions && context->manager)
        Tarsk::RunUiActions(*context->manager, actions);
    if (const char* path = std::getenv("FERROVANE_UI_PROBE"); path && *path && context->manager)
        Tarsk::WriteUiState(*context->manager, path);
    return G_SOURCE_CONTINUE;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Before any secret is read: no core file, no other program of the
    // user's reads this memory.
    KeepMemoryPrivate();
    // A state request (which only the test build answers, once its loop
    // listens) is never an end. (SIGUSR1 belongs to the web engine's
    // garbage collector.)
    std::signal(SIGUSR2, SIG_IGN);
    // A crash leaves its stack on standard error for the bug report.
    google::InstallFailureSignalHandler();
    // The language first; GTK must not set the locale again (a player's
    // locale that is not generated here would put it back to C).
    platform::InitTranslation();
    gtk_disable_setlocale();
    Options options;
    if (auto exitCode = ParseArguments(argc, argv, options)) return *exitCode;
    g_set_prgname("ferrovane");
    // Before GTK takes it: a second start hands its launcher's token to the
    // first program, which comes forward with it.
    const char* activation = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!activation || !*activation) activation = std::getenv("DESKTOP_STARTUP_ID");
    if (activation) ferrovane::CSingleInstance::KeepActivationToken(activation);
    g_unsetenv("XDG_ACTIVATION_TOKEN");  // spent here, not the browser's
    if (!wke::wkeInitGtkWithoutOpenGL(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        const std::string why = display && *display
                                    ? platform::TrFormat("DISPLAY=%s 没有响应", display)
                                    : std::string(platform::Tr("没有设置 DISPLAY"));
        std::fputs(
            platform::TrFormat("ferrovane：无法打开显示器（%s）；窗口需要 X 或 Wayland "
                               "会话。\n程序旁的 ferrovane-cli 可以在终端中进行同样的下载。\n",
                               why.c_str())
                .c_str(),
            stderr);
        return kExitNoDisplay;
    }
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(OnDisplayLost);
#ifdef GDK_WINDOWING_WAYLAND
    WatchWaylandConnection(gdk_display_get_default());
#endif
    std::optional<std::string> folder;
    std::string why;
    if (!options.folder.empty() && !(folder = PrepareFolder(options.folder, why)))
        return FailAtStart(
            platform::TrFormat("无法使用“%s”作为下载目录：%s", options.folder.c_str(), why.c_str()),
            kExitFolderError);
    const auto programFolder = platform::GetProgramDirectory();
    if (!std::filesystem::exists(programFolder / "Database" / "conf.db")) {
        return FailAtStart(
            platform::TrFormat("程序旁没有游戏配置（缺少 %s）；发行商的安装包带有它",
                               (programFolder / "Database" / "conf.db").string().c_str()),
            kExitSetupError);
    }
    std::signal(SIGPIPE, SIG_IGN);
    platform::SetDebugOutputEnabled(options.verbose);
    platform::AttachUiThread();

    wke::wkeInit();
    COMMON::CWebkitWnd::BindScriptFunctions();
    if (!options.pageHost.empty()) COMMON::CWebkitWnd::SetPageHost(options.pageHost);
    skinlib::CPaintManagerUI::SetResourcePath(programFolder / "skin");
    skinlib::CPaintManagerUI::SetResourceZip(kSkinArchive, true);
    GdkPixbuf* icon = LoadApplicationIcon();
    if (icon) gtk_window_set_default_icon(icon);

    // Listening before the start: a box shown during it runs its own loop.
    SignalContext signals;
    std::vector<guint> quitSources;
    for (const int quit : kQuitSignals)
        quitSources.push_back(g_unix_signal_add(quit, OnQuitSignal, &signals));
#ifdef FERROVANE_STATE_PROBE
    const guint probe = g_unix_signal_add(SIGUSR2, OnProbeSignal, &signals);
#endif

    // The base window owns the controller manager it makes here.
    Tarsk::CBaseWnd baseWindow;
    Tarsk::CUIControllerMgr* manager = nullptr;
    baseWindow.Create(DefaultRootParts(), [&](Tarsk::CBaseWnd& window) {
        // Before the start: the configuration loads into this folder at once.
        if (folder) UseStartFolder(*folder);
        signals.baseWindow = window.GetHWND();
        auto owned = std::make_shared<Tarsk::CUIControllerMgr>(
            icon, window.GetHWND(), &window, window.GetHWND(), skinlib::UILIB_ZIP, kSkinArchive);
        manager = owned.get();
        manager->SetStartInTray(options.startInTray);
        window.AdoptFrontEnd(owned);
        signals.manager = manager;
        manager->OnCreate();
        window.SetTimerHook([manager](platform::UINT_PTR id) { manager->OnTimer(id); });
        window.RegisterModuleHandler(ev::kAppExitNotify, manager,
                                     &Tarsk::CUIControllerMgr::OnAppExitNotify);
        window.RegisterUIHandler(ui::kUiStart, manager, &Tarsk::CUIControllerMgr::OnUiStart);
    });
    if (icon) g_object_unref(icon);
    g_onDisplayLost = [&baseWindow, manager] {
        if (manager) manager->StopDownloadAtOnce();
        CEventHub::Instance().Publish(MakeEvent<ev::kAppExitNotify>());
        if (auto* root = baseWindow.Root()) root->Shutdown();
    };

    platform::RunMessageLoop();
    g_onDisplayLost = nullptr;
    const int exitCode = manager ? manager->ExitCode() : 0;

    for (const guint source : quitSources) g_source_remove(source);
#ifdef FERROVANE_STATE_PROBE
    g_source_remove(probe);
#endif
    // Orderly exit: the modules serve what was queued (the last saves, the
    // installer) and stop; then the manager with the windows and the engine.
    signals.manager = nullptr;
    baseWindow.Destroy();
    platform::ShutdownMessageWindows();
    skinlib::CPaintManagerUI::Term();
    wke::wkeShutdown();
    FlushLogs();
    return exitCode;
}
