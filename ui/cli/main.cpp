// ferrovane-cli: the downloader for a terminal (SSH, a handheld's console, a
// server) and for scripts. It runs the same core as the windowed program from
// its program folder and plays the main window's part on the bus.
#include <glib-unix.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/BaseWnd.h"
#include "core/LogModule.h"
#include "platform/MessageWindow.h"
#include "ui/cli/CliControllerMgr.h"
#include "ui/common/ModuleParts.h"

namespace {

using namespace ferrovane;
using namespace ferrovane::cli;

constexpr const char* kUsage =
    "Usage: ferrovane-cli [--help]\n"
    "\n"
    "Downloads the game's files into the download folder kept beside the program\n"
    "(Database/reg.db), one after another, and starts the installer when every file\n"
    "is complete. A partly done download is continued; a second run after the end\n"
    "shows the complete state and starts nothing.\n"
    "\n"
    "On a terminal it shows one progress line: bar, percent, speed, downloaded/total\n"
    "size and remaining time. Keys: p pause, c continue, f file states, q quit.\n"
    "Without a terminal it writes one line per change of state.\n"
    "\n"
    "Ctrl-C or SIGTERM stop the download and save where it stands.\n"
    "\n"
    "Exit status: 0 done (or nothing left to do), 2 the download stopped on an error,\n"
    "3 the download folder cannot be used, 130 interrupted.\n";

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

bool AskOnTerminal(const std::string& question, bool defaultAnswer) {
    if (!isatty(STDIN_FILENO)) return defaultAnswer;
    std::printf("\n%s [%s] ", question.c_str(), defaultAnswer ? "Y/n" : "y/N");
    std::fflush(stdout);
    char answer = 0;
    if (read(STDIN_FILENO, &answer, 1) != 1) return defaultAnswer;
    std::printf("%c\n", answer);
    if (answer == 'y' || answer == 'Y') return true;
    if (answer == 'n' || answer == 'N') return false;
    return defaultAnswer;
}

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

gboolean OnSignal(gpointer data) {
    static_cast<CCliMainController*>(data)->Quit(kExitInterrupted);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "ferrovane-cli: unknown option '%s'\n\n%s", argv[i], kUsage);
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    platform::AttachUiThread();

    CTerminalView view(stdout, isatty(STDOUT_FILENO) != 0);
    RawKeyboard keyboard;
    Tarsk::CBaseWnd baseWindow;
    std::unique_ptr<CCliControllerMgr> manager;
    baseWindow.Create(DefaultRootParts(), [&](Tarsk::CBaseWnd& window) {
        manager = std::make_unique<CCliControllerMgr>(window, view, AskOnTerminal);
    });
    CCliMainController& controller = manager->Main();
    g_unix_signal_add(SIGINT, OnSignal, &controller);
    g_unix_signal_add(SIGTERM, OnSignal, &controller);
    if (keyboard.Active()) g_unix_fd_add(STDIN_FILENO, G_IO_IN, OnKey, &controller);

    platform::RunMessageLoop();
    const int exitCode = controller.ExitCode();

    // Orderly exit: the modules serve what was queued (the last saves, the
    // installer) and stop; then the engine goes with the download window.
    baseWindow.Destroy();
    manager.reset();
    platform::ShutdownMessageWindows();
    FlushLogs();
    return exitCode;
}
