// `ferrovane-cli verify`: checks the game's files with CGameVerifier and
// shows the progress (one line rewritten in place on a terminal) and one line
// per file that is not good (every file, when not on a terminal). The
// checker's calls come on its own threads; they are handed to the UI thread
// here, so the view is only ever touched there.
#pragma once

#include <functional>
#include <memory>

#include "config/GameVerifier.h"
#include "ui/cli/TerminalView.h"

namespace ferrovane::cli {

class CVerifyRun : private IVerifyObserver {
public:
    using DoneHandler = std::function<void(const VerifyReport&)>;

    // Starts at once; `done` is called on the UI thread, unless the run is
    // destroyed first.
    CVerifyRun(std::vector<tagConfigTask> tasks, std::string folder, CTerminalView& view,
               DoneHandler done);
    // Stops the check and waits for its threads (a few milliseconds).
    ~CVerifyRun() override;
    CVerifyRun(const CVerifyRun&) = delete;
    CVerifyRun& operator=(const CVerifyRun&) = delete;

    // The lines of a finished check: the summary, the files that are not part
    // of the game.
    static void ShowReport(const VerifyReport& report, CTerminalView& view);

private:
    void OnVerifyProgress(const VerifyProgress& progress) override;
    void OnFileVerified(const VerifiedFile& file) override;
    void OnVerifyDone(const VerifyReport& report) override;
    // Runs `work` on the UI thread while this run lives.
    void OnUiThread(std::function<void(CVerifyRun&)> work);

    CTerminalView& m_view;
    DoneHandler m_done;
    std::shared_ptr<CVerifyRun*> m_alive;  // reset by the destructor
    std::unique_ptr<CGameVerifier> m_verifier;
};

// The line of one file's verdict ("damaged (digest): data/a.pak").
std::string VerdictLine(const VerifiedFile& file);
// The progress line: files, bytes, speed, remaining time.
std::string VerifyProgressLine(const VerifyProgress& progress);

}  // namespace ferrovane::cli
