// Failures of the download one after another with no new byte in between.
// The window would keep trying for ever; a terminal program stops after a
// few. Only bytes beyond the best the file ever reached end a run of
// failures: a server that sends the same short body each time must not be
// retried for ever.
#pragma once

#include <string>

#include "platform/Win32Types.h"
#include "ui/cli/TerminalView.h"

namespace ferrovane::cli {

class CFailureRun {
public:
    explicit CFailureRun(CTerminalView& view) : m_view(view) {}

    // The download module handed out the next file: after a failure, says
    // whether it is that file again or another.
    void NewTask(const std::string& fileName);
    // The file's bytes so far.
    void Progress(platform::WPARAM bytes);
    // The file failed; "" while another try is worth it, else the reason to give up.
    std::string Failed(const std::string& error);
    const std::string& CurrentFile() const { return m_currentFile; }

private:
    CTerminalView& m_view;
    int m_inARow = 0;
    platform::WPARAM m_bestProgress = 0;
    std::string m_currentFile;
    // The file whose failure was reported; the next task handed out says
    // whether it is retried or another file follows.
    std::string m_failedFile;
};

}  // namespace ferrovane::cli
