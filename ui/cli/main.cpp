// ferrovane-cli: the downloader for a terminal (SSH, a handheld's console, a
// server) and for scripts. It runs the same core as the windowed program from
// its program folder and plays the main window's part on the bus.
#include <glib-unix.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/BaseWnd.h"
#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
#include "net/SpeedSchedule.h"
#include "platform/DebugOutput.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "platform/Translation.h"
#include "storage/ShippedConfiguration.h"
#include "system/PrivateMemory.h"
#include "ui/cli/AccountCommands.h"
#include "ui/cli/CliControllerMgr.h"
#include "ui/cli/TerminalInput.h"
#include "ui/common/ConfigState.h"
#include "ui/common/ModuleParts.h"
#include "ui/common/SettingRules.h"
#include "ui/common/StartFolder.h"

namespace {

using namespace ferrovane;
using namespace ferrovane::cli;

// The help, in the run's language (platform::Tr).
constexpr const char* kUsage =
    N_("用法：ferrovane-cli [--dir 文件夹] [--limit KB每秒|off|unlimited] [--verbose] [--help]\n"
       "      ferrovane-cli setup [--dir 文件夹] [--verbose]\n"
       "      ferrovane-cli verify [--repair] [--dir 文件夹] [--limit ...] [--verbose]\n"
       "      ferrovane-cli move 文件夹 [--verbose]\n"
       "      ferrovane-cli share [--dir 文件夹] [--verbose]\n"
       "      ferrovane-cli login|logout|accounts ...（登录：见 ferrovane-cli login --help）\n"
       "\n"
       "把游戏的文件逐个下载到程序旁记录的下载目录（Database/reg.db），全部完成后\n"
       "启动安装程序。部分完成的下载会接着下载；全部完成后再次运行只显示完成状态，\n"
       "不再下载。\n"
       "\n"
       "下载目录中已经有游戏的文件（例如从别处复制来的）时，先校验它们（大小，然后\n"
       "MD5），只下载缺少或损坏的文件。下载前先检查下载目录所在的磁盘是否有足够的\n"
       "空间：不够时说明需要和可用的大小，不下载任何文件，退出码为 3。下载中磁盘被\n"
       "写满时暂停，有足够的空间后自动继续。\n"
       "\n"
       "限速改变时显示当前的限速及其来源（默认、IP 策略、账号策略、实时策略、\n"
       "用户设置），收到发行商的公告时显示公告。\n"
       "\n"
       "在终端上显示一行进度：进度条、百分比、速度、已下载/总大小和剩余时间。\n"
       "按键：p 暂停，c 继续，f 文件状态，q 退出。\n"
       "不在终端上时，每次状态变化写一行。\n"
       "\n"
       "  --dir 文件夹   从现在起下载到这个文件夹（不存在时创建；以后的运行也使用它，\n"
       "                 和主窗口的“更改目录”一样）\n"
       "  --limit KB每秒 你自己的下载限速，单位 KB/s（1 KB = 1024 字节）：以后的运行也使用，\n"
       "                 和设置窗口的一样；生效的是它和发行商允许的速度（没有允许时为\n"
       "                 1000 KB/s）中较小的一个\n"
       "  --limit off    取消你自己的限速：使用允许的速度\n"
       "  --limit unlimited  完全不限速，只限本次运行\n"
       "  --schedule 时间表  你自己的限速按时间变化，以后的运行也使用：规则以逗号分隔，\n"
       "                 写作 时:分-时:分=KB每秒 或 =unlimited，else=… 为其余时间，例如\n"
       "                 \"01:00-07:00=unlimited,else=300\"；--schedule off 取消时间表\n"
       "  --metered allow|pause  在按流量计费的网络上照常下载（allow），或暂停到网络\n"
       "                 不再按流量计费（pause，默认）；以后的运行也使用\n"
       "  --lan on|off   也从局域网中共享同一游戏的机器下载（on，默认；每个字节照样\n"
       "                 按 MD5 校验），或只从发行商的服务器下载（off）；以后的运行也使用\n"
       "  --polite on|off  后台模式：为其他网络应用让出带宽，下载只用别人不用的那部分，\n"
       "                 少增加网络延迟（on），或照常全速下载（off，默认）；以后的运行也使用，\n"
       "                 和设置窗口的一样\n"
       "  --verbose      同时把程序的调试信息写到标准错误输出\n"
       "\n"
       "“setup”不下载任何文件：所有文件都已完成时启动安装程序（和窗口的“安装游戏”\n"
       "按钮一样），退出码为 0；还有文件缺失或安装程序没有启动时说明原因，退出码为 2。\n"
       "正常运行在每次下载完成后会自动启动一次安装程序。安装程序每次启动前都会再次\n"
       "校验：它的 MD5 必须与游戏配置或经 HTTPS 取得的文件列表相符（列表没有给出 MD5\n"
       "时，它本身必须经 HTTPS 下载）。\n"
       "\n"
       "“verify”检查下载目录中游戏的每个文件（先比较大小，再比较 MD5），报告每个\n"
       "损坏、缺失或无法读取的文件（在终端上显示一行进度；否则每个文件一行），并列出\n"
       "游戏文件夹中不属于游戏的文件（不会改动）。这些文件会被记下以便重新下载；加上\n"
       "--repair 时立即重新下载，并像每次下载一样校验。只有安装程序本身损坏时才会再次\n"
       "启动它。所有文件完好（或修复成功）时退出码为 0，否则为 2。\n"
       "\n"
       "“share”在局域网中共享下载目录中已下载完成的游戏文件，直到按 Ctrl-C 或收到\n"
       "SIGTERM；局域网中的其他机器找到它后从它下载。只回答局域网地址，最多使用\n"
       "网络连接一半的速度上传（设置了上传限速时用它）。不运行“share”时程序不在\n"
       "任何端口上等待连接。\n"
       "\n"
       "“move”把游戏（已完成和部分下载的文件）移到另一个文件夹，并从此使用那个文件夹。\n"
       "在同一个磁盘上直接改名；在不同磁盘之间先复制、写入磁盘并校验（大小，完成的文件\n"
       "还有 MD5），然后才切换下载目录并删除旧文件。中断（Ctrl-C、断电）后再次运行同一\n"
       "命令会接着移动。目标在当前下载目录里面（或反过来）、空间不够、或已经有同名的\n"
       "其他文件时拒绝移动，不改动任何文件，退出码为 3。\n"
       "\n"
       "Ctrl-C、SIGTERM 或 SIGHUP（终端被关闭、会话结束）会停止下载并保存当前进度，\n"
       "2 秒内退出。\n"
       "\n"
       "退出码：0 完成（或没有要做的），2 下载因错误停止（对于“setup”：有文件缺失或\n"
       "安装程序没有启动），\n"
       "3 下载目录无法使用、空间不足或移动被拒绝，4 "
       "没有可用的游戏配置、程序旁没有下载引擎，或锁文件夹\n"
       "~/.cache/ferrovane/run（没有 XDG_RUNTIME_DIR 时使用；设置了 XDG_CACHE_HOME 时\n"
       "在它下面）不是只属于你的，130 被中断。\n");

// Raw keys while the program runs; the terminal is given back as it was.
class RawKeyboard {
public:
    RawKeyboard() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios raw = m_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawKeyboard() {
        if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    RawKeyboard(const RawKeyboard&) = delete;
    RawKeyboard& operator=(const RawKeyboard&) = delete;
    bool Active() const { return m_active; }

private:
    termios m_saved{};
    bool m_active = false;
};

// Once the orderly exit has begun, the process ends by this long after the
// quit signal even if a worker or the engine still waits for stalled I/O:
// every booked result is saved at once and partial files resume, so what is
// cut short is only what a SIGKILL would cut.
constexpr auto kForcedExitAfter = std::chrono::milliseconds(1800);

// Ends the process kForcedExitAfter after Arm() unless Disarm() came first.
class ExitWatchdog {
public:
    explicit ExitWatchdog(std::function<void()> beforeExit) : m_beforeExit(std::move(beforeExit)) {}
    ~ExitWatchdog() { Disarm(); }
    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;

    void Arm(int exitCode) {
        std::lock_guard lock(m_lock);
        if (m_thread.joinable() || m_done) return;
        m_thread = std::thread([this, exitCode] {
            std::unique_lock waiting(m_lock);
            if (m_wake.wait_for(waiting, kForcedExitAfter, [this] { return m_done; })) return;
            m_beforeExit();
            std::fputs(platform::Tr(
                           "ferrovane：正常退出花的时间太长，现在直接退出（下次启动会继续下载）\n"),
                       stderr);
            std::fflush(nullptr);
            _exit(exitCode);
        });
    }
    void Disarm() {
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::function<void()> m_beforeExit;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

struct SignalContext {
    CQuitSignals* signals = nullptr;
    CCliMainController* controller = nullptr;
    ExitWatchdog* watchdog = nullptr;
};

gboolean OnKey(gint fd, GIOCondition, gpointer data) {
    auto& main = *static_cast<CCliMainController*>(data);
    char key = 0;
    if (read(fd, &key, 1) != 1) return G_SOURCE_REMOVE;
    switch (key) {
        case 'p':
            main.Pause();
            break;
        case 'c':
            main.Continue();
            break;
        case 'f':
            main.ShowFiles();
            break;
        case 'q':
            main.Quit(kExitInterrupted);
            break;
        default:
            break;
    }
    return G_SOURCE_CONTINUE;
}

gboolean OnQuitSignal(gint, GIOCondition, gpointer data) {
    auto& context = *static_cast<SignalContext*>(data);
    context.signals->Take();
    context.watchdog->Arm(kExitInterrupted);
    context.controller->Quit(kExitInterrupted);
    return G_SOURCE_CONTINUE;
}

struct Options {
    std::string downloadFolder;
    RunSettings settings;
    bool share = false;  // share the game with the local network
    bool verbose = false;
    bool setup = false;   // start the installer of a complete download, download nothing
    bool verify = false;  // check every file; with repair, download the bad ones again
    bool repair = false;
    std::string moveTarget;  // move: the folder the game goes to
};

// "unlimited", or a whole number of KB/s above 0.
std::optional<std::uint32_t> ParseLimit(const std::string& text) {
    if (text == "unlimited") return RunSettings::kUnlimitedSpeed;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 || value >= RunSettings::kUnlimitedSpeed) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Exit code when the command line is wrong (as sysexits' EX_USAGE).
constexpr int kExitUsage = 64;

void BadArgument(const char* argument) {
    std::fprintf(stderr, "%s\n\n%s",
                 platform::TrFormat("ferrovane-cli：无效的参数“%s”", argument).c_str(),
                 platform::Tr(kUsage));
}

std::optional<int> ParseArguments(int argc, char** argv, Options& options) {
    bool limitGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The one positional word; option values are taken with their options.
        const bool positionalTaken =
            options.setup || options.verify || options.share || !options.moveTarget.empty();
        if (argument == "move" && !positionalTaken && i + 1 < argc && *argv[i + 1] != '\0') {
            options.moveTarget = argv[++i];
            continue;
        }
        if (argument == "setup" && !positionalTaken) {
            options.setup = true;
            continue;
        }
        if (argument == "share" && !positionalTaken) {
            options.share = true;
            continue;
        }
        if (argument == "verify" && !positionalTaken) {
            options.verify = true;
            continue;
        }
        if (argument == "--repair" && options.verify && !options.repair) {
            options.repair = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            std::fputs(platform::Tr(kUsage), stdout);
            return 0;
        }
        if (argument == "--dir" && i + 1 < argc && *argv[i + 1] != '\0') {
            options.downloadFolder = argv[++i];
            continue;
        }
        if (argument == "--limit" && i + 1 < argc) {
            if (std::string(argv[i + 1]) == "off") {
                options.settings.storedLimit = 0;
                limitGiven = true;
                ++i;
                continue;
            }
            if (auto limit = ParseLimit(argv[i + 1])) {
                if (*limit == RunSettings::kUnlimitedSpeed) {
                    options.settings.speedLimit = *limit;
                } else if (*limit > 0x7FFFFFFFu) {
                    BadArgument(argv[i + 1]);
                    return kExitUsage;
                } else {
                    options.settings.storedLimit = *limit;
                }
                limitGiven = true;
                ++i;
                continue;
            }
        }
        if (argument == "--schedule" && i + 1 < argc) {
            const std::string text = argv[++i];
            std::string error;
            auto kept = COMMON::ScheduleToKeep(text, error);
            if (!kept) {
                std::fprintf(stderr, "%s\n\n%s",
                             platform::TrFormat("ferrovane-cli：%s", error.c_str()).c_str(),
                             platform::Tr(kUsage));
                return kExitUsage;
            }
            options.settings.storedSchedule = std::move(*kept);
            continue;
        }
        if (argument == "--metered" && i + 1 < argc &&
            (std::string(argv[i + 1]) == "allow" || std::string(argv[i + 1]) == "pause")) {
            options.settings.meteredAllowed = std::string(argv[++i]) == "allow";
            continue;
        }
        if (argument == "--lan" && i + 1 < argc &&
            (std::string(argv[i + 1]) == "on" || std::string(argv[i + 1]) == "off")) {
            options.settings.lanPeers = std::string(argv[++i]) == "on";
            continue;
        }
        if (argument == "--polite" && i + 1 < argc) {
            if (const auto on = COMMON::ParseBackgroundSwitch(argv[i + 1])) {
                options.settings.backgroundMode = *on;
                ++i;
                continue;
            }
        }
        if (argument == "--verbose") {
            options.verbose = true;
            continue;
        }
        BadArgument(argv[i]);
        return kExitUsage;
    }
    if (!options.moveTarget.empty() && (limitGiven || !options.downloadFolder.empty())) {
        std::fprintf(stderr, "%s\n\n%s",
                     platform::Tr("ferrovane-cli：“move”移动下载目录中的游戏，不能与 --dir 或 "
                                  "--limit 一起使用"),
                     platform::Tr(kUsage));
        return kExitUsage;
    }
    if (options.setup && limitGiven) {
        std::fprintf(stderr, "%s\n\n%s",
                     platform::Tr("ferrovane-cli：“setup”不下载任何文件，不能与 --limit 一起使用"),
                     platform::Tr(kUsage));
        return kExitUsage;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any secret is read: no core file, no other program of the
    // user's reads this memory.
    KeepMemoryPrivate();
    platform::InitTranslation();
    // First of all: a signal from now on takes the orderly way out.
    CQuitSignals signals;
    if (auto exitCode = RunAccountCommand(argc, argv, signals.ReadFd())) return *exitCode;
    Options options;
    if (auto exitCode = ParseArguments(argc, argv, options)) return *exitCode;
    platform::SetDebugOutputEnabled(options.verbose);
    std::optional<std::string> folder;
    std::string why;
    if (!options.downloadFolder.empty() && !(folder = PrepareFolder(options.downloadFolder, why))) {
        std::fprintf(stderr, "%s\n",
                     platform::TrFormat("ferrovane-cli：无法使用“%s”作为下载目录：%s",
                                        options.downloadFolder.c_str(), why.c_str())
                         .c_str());
        return kExitFolderError;
    }
    const auto configuration = ConfigurationToRead();
    if (!std::filesystem::exists(configuration)) {
        std::fprintf(
            stderr, "%s",
            platform::TrFormat("ferrovane-cli：程序旁没有游戏配置（缺少 "
                               "%s）；发行商的安装包带有它，\n或者用 ferrovane-confpack 生成一个\n",
                               configuration.c_str())
                .c_str());
        return kExitSetupError;
    }
    std::signal(SIGPIPE, SIG_IGN);
    platform::AttachUiThread();

    CTerminalView view(stdout, isatty(STDOUT_FILENO) != 0);
    auto keyboard = std::make_unique<RawKeyboard>();
    ExitWatchdog watchdog([&keyboard] { keyboard.reset(); });
    const auto ask = [&signals](const std::string& question, bool defaultAnswer) {
        if (!isatty(STDIN_FILENO)) return defaultAnswer;
        return AskYesNo(STDIN_FILENO, stdout, signals.ReadFd(), question, defaultAnswer);
    };
    Tarsk::CBaseWnd baseWindow;
    std::unique_ptr<CCliControllerMgr> manager;
    baseWindow.Create(DefaultRootParts(), [&](Tarsk::CBaseWnd& window) {
        // Before the start: the configuration loads into this folder at once.
        if (folder) UseStartFolder(*folder);
        manager = std::make_unique<CCliControllerMgr>(window, view, ask);
    });
    CCliMainController& controller = manager->Main();
    const auto signIn = WatchSignIn(baseWindow, controller);
    manager->Helpers().SetEnabled(options.settings.lanPeers);
    controller.SetRunSettings(options.settings);
    controller.SetMode(options.setup                 ? CCliMainController::Mode::Setup
                       : options.verify              ? CCliMainController::Mode::Verify
                       : options.share               ? CCliMainController::Mode::Share
                       : !options.moveTarget.empty() ? CCliMainController::Mode::Move
                                                     : CCliMainController::Mode::Download);
    controller.SetMoveTarget(options.moveTarget);
    controller.SetRepair(options.repair);
    // A signal that came during the start waits in the pipe: the loop's
    // first turn takes it.
    SignalContext signalContext{&signals, &controller, &watchdog};
    if (signals.Active()) g_unix_fd_add(signals.ReadFd(), G_IO_IN, OnQuitSignal, &signalContext);
    if (keyboard->Active()) g_unix_fd_add(STDIN_FILENO, G_IO_IN, OnKey, &controller);

    platform::RunMessageLoop();
    const int exitCode = controller.ExitCode();

    // Orderly exit: the modules serve what was queued (the last saves, the
    // installer) and stop; then the engine goes with the download window.
    baseWindow.Destroy();
    manager.reset();
    platform::ShutdownMessageWindows();
    FlushLogs();
    watchdog.Disarm();
    return exitCode;
}
