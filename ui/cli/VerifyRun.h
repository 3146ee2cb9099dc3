// `ferrovane-cli verify`: presents a check of the game's files (the shared
// CGameCheckRun, which runs the checker and books what it finds) on the
// terminal: the progress (one line rewritten in place on a terminal) and one
// line per file that is not good (every file, when not on a terminal).
#pragma once

#include <functional>
#include <memory>

#include "ui/cli/ExitCodes.h"
#include "ui/cli/TerminalView.h"
#include "ui/common/GameCheckRun.h"

namespace ferrovane::cli {

// What follows a finished check: a repair of `repairing` files, or (none)
// the exit with `exitCode`.
struct VerifyEnd {
    int exitCode = kExitOk;
    std::size_t repairing = 0;
};

class CVerifyRun : private IGameCheckPresenter {
public:
    using DoneHandler = std::function<void(const VerifyReport&, const display::RepairPlan&)>;

    // Starts at once over the game in the folder in use; `done` is called on
    // the UI thread once the files to repair are booked, unless the run is
    // destroyed first.
    CVerifyRun(CTerminalView& view, DoneHandler done);
    // The check of a copy of the game found in the folder in use: these files,
    // booked as a copy found (ui/common/FoundFiles.h).
    CVerifyRun(CTerminalView& view, std::vector<tagConfigTask> found, DoneHandler done);
    CVerifyRun(const CVerifyRun&) = delete;
    CVerifyRun& operator=(const CVerifyRun&) = delete;

    // Says how a finished check ended (the summary, the files that are not
    // part of the game) and what follows: with `repair`, the damaged files
    // are downloaded again; without, the run leaves.
    static VerifyEnd Conclude(const VerifyReport& report, const display::RepairPlan& plan,
                              bool repair, CTerminalView& view);

private:
    void OnCheckProgress(const VerifyProgress& progress) override;
    void OnFileChecked(const VerifiedFile& file) override;
    void OnCheckDone(const VerifyReport& report, const display::RepairPlan& plan) override;

    CTerminalView& m_view;
    DoneHandler m_done;
    std::unique_ptr<CGameCheckRun> m_check;  // last: stops before the rest goes
};

// The progress line: files, bytes, speed, remaining time.
std::string VerifyProgressLine(const VerifyProgress& progress);

}  // namespace ferrovane::cli
