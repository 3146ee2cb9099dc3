// The terminal's end after an installer start: the run leaves once the
// configuration module said how the start went, or after a deadline, so a
// failed start is said before the exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/UiTimer.h"
#include "ui/cli/TerminalView.h"
#include "ui/common/SessionPresenter.h"

namespace ferrovane::cli {

class CInstallerWait {
public:
    using Quit = std::function<void(int exitCode)>;

    CInstallerWait(CTerminalView& view, Quit quit) : m_view(view), m_quit(std::move(quit)) {}

    // The line that says an installer starts, and why.
    void SayStarting(InstallerReason reason) const;
    // Quits with `exitCode` at once, or, while the start's answer is
    // `pending`, once it comes (at the latest after the deadline).
    void QuitAfter(int exitCode, bool pending);
    // How the start went ("" when it started). In setup mode the start is the
    // whole errand, so one that did not happen fails the run.
    void Answer(const std::string& why, bool setupMode);

private:
    CTerminalView& m_view;
    Quit m_quit;
    std::optional<int> m_exitCode;  // the exit waits for the installer's start
    platform::CUiTimer m_deadline;
};

}  // namespace ferrovane::cli
