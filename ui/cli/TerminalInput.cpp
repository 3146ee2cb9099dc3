#include "ui/cli/TerminalInput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ferrovane::cli {
namespace {

std::atomic<int> g_signalWriteFd{-1};

extern "C" void WriteSignalToPipe(int signalNumber) {
    const int savedErrno = errno;
    const int fd = g_signalWriteFd.load();
    const auto byte = static_cast<unsigned char>(signalNumber);
    if (fd >= 0) {
        const ssize_t written = write(fd, &byte, 1);
        (void)written;  // a full pipe already holds a signal
    }
    errno = savedErrno;
}

}  // namespace

CQuitSignals::CQuitSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    g_signalWriteFd = m_writeFd;
    struct sigaction action {};
    action.sa_handler = WriteSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < m_saved.size(); ++i)
        sigaction(kQuitSignals[i], &action, &m_saved[i]);
}

CQuitSignals::~CQuitSignals() {
    if (m_readFd < 0) return;
    for (std::size_t i = 0; i < m_saved.size(); ++i)
        sigaction(kQuitSignals[i], &m_saved[i], nullptr);
    g_signalWriteFd = -1;
    close(m_readFd);
    close(m_writeFd);
}

int CQuitSignals::Take() {
    unsigned char byte = 0;
    return m_readFd >= 0 && read(m_readFd, &byte, 1) == 1 ? byte : 0;
}

bool AskYesNo(int inputFd, std::FILE* out, int quitFd, const std::string& question,
              bool defaultAnswer) {
    std::fprintf(out, "\n%s [%s] ", question.c_str(), defaultAnswer ? "Y/n" : "y/N");
    std::fflush(out);
    pollfd watched[2] = {{inputFd, POLLIN, 0}, {quitFd, POLLIN, 0}};
    const nfds_t count = quitFd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = poll(watched, count, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (count == 2 && watched[1].revents != 0)) break;
        char answer = 0;
        if (read(inputFd, &answer, 1) != 1) break;
        std::fprintf(out, "%c\n", answer);
        if (answer == 'y' || answer == 'Y') return true;
        if (answer == 'n' || answer == 'N') return false;
        return defaultAnswer;
    }
    std::fputs("\n", out);
    return defaultAnswer;
}

}  // namespace ferrovane::cli
