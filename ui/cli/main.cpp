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
#include "platform/DebugOutput.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "storage/ShippedConfiguration.h"
#include "ui/cli/AccountCommands.h"
#include "ui/cli/CliControllerMgr.h"
#include "ui/cli/TerminalInput.h"
#include "ui/common/ConfigState.h"
#include "ui/common/ModuleParts.h"
#include "ui/common/StartFolder.h"

namespace {

using namespace ferrovane;
using namespace ferrovane::cli;

constexpr const char* kUsage =
    "Usage: ferrovane-cli [--dir FOLDER] [--limit KBPS|off|unlimited] [--verbose] [--help]\n"
    "       ferrovane-cli setup [--dir FOLDER] [--verbose]\n"
    "       ferrovane-cli verify [--repair] [--dir FOLDER] [--limit ...] [--verbose]\n"
    "       ferrovane-cli login|logout|accounts ... (signing in: see ferrovane-cli login --help)\n"
    "\n"
    "Downloads the game's files into the download folder kept beside the program\n"
    "(Database/reg.db), one after another, and starts the installer when every file\n"
    "is complete. A partly done download is continued; a second run after the end\n"
    "shows the complete state and starts nothing.\n"
    "\n"
    "It shows the limit in force and where it comes from (default, IP policy,\n"
    "account policy, realtime, user) whenever it changes, and the publisher's\n"
    "bulletin when one arrives.\n"
    "\n"
    "On a terminal it shows one progress line: bar, percent, speed, downloaded/total\n"
    "size and remaining time. Keys: p pause, c continue, f file states, q quit.\n"
    "Without a terminal it writes one line per change of state.\n"
    "\n"
    "  --dir FOLDER  download into FOLDER from now on (created when missing; kept for\n"
    "                later runs, as the main window's change of folder is)\n"
    "  --limit KBPS  your own download limit, KBPS KB/s (1 KB = 1024 bytes): kept for\n"
    "                later runs, as the settings window's is; the smaller of it and the\n"
    "                speed the publisher grants (1000 KB/s when it grants nothing) applies\n"
    "  --limit off   clear your own limit: the granted speed applies\n"
    "  --limit unlimited  no limit at all, for this run only\n"
    "  --verbose     also write the program's debug lines to standard error\n"
    "\n"
    "'setup' downloads nothing: when every file is complete it starts the installer\n"
    "(as the window's setup button does) and exits 0; when files are missing it says\n"
    "so and exits 2. A normal run starts the installer by itself once per completed\n"
    "download.\n"
    "\n"
    "'verify' checks every file of the game in the download folder (size, then MD5)\n"
    "and reports each one that is damaged, missing or cannot be read (on a terminal\n"
    "one progress line; otherwise one line per file), and names files in the game's\n"
    "folders that are not part of it (left alone). Those files are booked to be\n"
    "downloaded again; with --repair they are, at once, verified as every download\n"
    "is. The installer starts again only when it was itself damaged. Exit 0 when\n"
    "every file is good (or the repair ended well), 2 when some are not.\n"
    "\n"
    "Ctrl-C or SIGTERM stop the download and save where it stands, within 2 seconds.\n"
    "\n"
    "Exit status: 0 done (or nothing left to do), 2 the download stopped on an error\n"
    "(or, for 'setup', files are missing), 3 the download folder cannot be used, 4 no\n"
    "usable game configuration, no download engine beside the program, or a lock\n"
    "folder /tmp/ferrovane-<uid> (used without XDG_RUNTIME_DIR) that is not yours\n"
    "alone, 130 interrupted.\n";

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
            std::fputs(
                "ferrovane: the orderly stop takes too long; leaving now (the next start "
                "continues the download)\n",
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
    std::uint32_t speedLimit = 0;              // KB/s, this run only ('unlimited'); 0 = none
    std::optional<std::uint32_t> storedLimit;  // the player's own limit to keep; 0 clears it
    bool verbose = false;
    bool setup = false;   // start the installer of a complete download, download nothing
    bool verify = false;  // check every file; with repair, download the bad ones again
    bool repair = false;
};

// "unlimited", or a whole number of KB/s above 0.
std::optional<std::uint32_t> ParseLimit(const std::string& text) {
    if (text == "unlimited") return CCliMainController::kUnlimitedSpeed;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 ||
        value >= CCliMainController::kUnlimitedSpeed) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Exit code when the command line is wrong (as sysexits' EX_USAGE).
constexpr int kExitUsage = 64;

std::optional<int> ParseArguments(int argc, char** argv, Options& options) {
    bool limitGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The one positional word; option values are taken with their options.
        if (argument == "setup" && !options.setup && !options.verify) {
            options.setup = true;
            continue;
        }
        if (argument == "verify" && !options.setup && !options.verify) {
            options.verify = true;
            continue;
        }
        if (argument == "--repair" && options.verify && !options.repair) {
            options.repair = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--dir" && i + 1 < argc && *argv[i + 1] != '\0') {
            options.downloadFolder = argv[++i];
            continue;
        }
        if (argument == "--limit" && i + 1 < argc) {
            if (std::string(argv[i + 1]) == "off") {
                options.storedLimit = 0;
                limitGiven = true;
                ++i;
                continue;
            }
            if (auto limit = ParseLimit(argv[i + 1])) {
                if (*limit == CCliMainController::kUnlimitedSpeed) {
                    options.speedLimit = *limit;
                } else if (*limit > 0x7FFFFFFFu) {
                    std::fprintf(stderr, "ferrovane-cli: bad argument '%s'\n\n%s", argv[i + 1],
                                 kUsage);
                    return kExitUsage;
                } else {
                    options.storedLimit = *limit;
                }
                limitGiven = true;
                ++i;
                continue;
            }
        }
        if (argument == "--verbose") {
            options.verbose = true;
            continue;
        }
        std::fprintf(stderr, "ferrovane-cli: bad argument '%s'\n\n%s", argv[i], kUsage);
        return kExitUsage;
    }
    if (options.setup && limitGiven) {
        std::fprintf(stderr,
                     "ferrovane-cli: 'setup' downloads nothing: --limit does not go with it\n\n%s",
                     kUsage);
        return kExitUsage;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a signal from now on takes the orderly way out.
    CQuitSignals signals;
    if (auto exitCode = RunAccountCommand(argc, argv, signals.ReadFd())) return *exitCode;
    Options options;
    if (auto exitCode = ParseArguments(argc, argv, options)) return *exitCode;
    std::optional<std::string> folder;
    std::string why;
    if (!options.downloadFolder.empty() && !(folder = PrepareFolder(options.downloadFolder, why))) {
        std::fprintf(stderr, "ferrovane-cli: cannot use '%s' as the download folder: %s\n",
                     options.downloadFolder.c_str(), why.c_str());
        return kExitFolderError;
    }
    const auto configuration = ConfigurationToRead();
    if (!std::filesystem::exists(configuration)) {
        std::fprintf(stderr,
                     "ferrovane-cli: no game configuration beside the program (%s is missing); the "
                     "publisher's\n"
                     "package brings it, or ferrovane-confpack builds one\n",
                     configuration.c_str());
        return kExitSetupError;
    }
    std::signal(SIGPIPE, SIG_IGN);
    platform::SetDebugOutputEnabled(options.verbose);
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
    controller.SetSpeedLimit(options.speedLimit);
    if (options.storedLimit) controller.SetStoredLimit(*options.storedLimit);
    controller.SetMode(options.setup    ? CCliMainController::Mode::Setup
                       : options.verify ? CCliMainController::Mode::Verify
                                        : CCliMainController::Mode::Download);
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
