// The quit signals (SIGINT, SIGTERM, SIGHUP) as a readable pipe, and the
// yes/no prompt that gives way to them: a signal must end the program in
// every state, also while it waits for an answer on the terminal.
#pragma once

#include <array>
#include <csignal>
#include <cstdio>
#include <string>

#include "ui/common/QuitSignals.h"

namespace ferrovane::cli {

// While it lives, the quit signals (ui/common/QuitSignals.h) write their
// number into a pipe instead of ending the process; the message loop watches
// ReadFd() and leaves through the orderly exit. One at a time per process.
class CQuitSignals {
public:
    CQuitSignals();
    ~CQuitSignals();
    CQuitSignals(const CQuitSignals&) = delete;
    CQuitSignals& operator=(const CQuitSignals&) = delete;

    bool Active() const { return m_readFd >= 0; }
    // Readable once a signal has arrived.
    int ReadFd() const { return m_readFd; }
    // Takes one signal number out of the pipe; 0 when none is there.
    int Take();

private:
    int m_readFd = -1;
    int m_writeFd = -1;
    std::array<struct sigaction, std::size(kQuitSignals)> m_saved{};
};

// Asks `question` on `out` and reads one key from `inputFd`. Returns
// `defaultAnswer` for any key but y/Y/n/N, at the end of the input, and at
// once when `quitFd` becomes readable (it is left readable for the loop).
bool AskYesNo(int inputFd, std::FILE* out, int quitFd, const std::string& question,
              bool defaultAnswer);

}  // namespace ferrovane::cli
