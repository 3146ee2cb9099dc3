// `ferrovane-cli move DIR`: moves the game with CGameMove and shows the
// progress (bytes, speed, remaining time: one line rewritten in place on a
// terminal, a line per tenth otherwise). The move's calls come on its own
// thread; they are handed to the UI thread here, so the view is only ever
// touched there. Also finishes a move an earlier run left unfinished.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/GameMove.h"
#include "ui/cli/TerminalView.h"

namespace ferrovane::cli {

class CMoveRun : private IMoveObserver {
public:
    using DoneHandler = std::function<void(const MoveResult&)>;

    // Starts at once; `done` is called on the UI thread, unless the run is
    // destroyed first.
    CMoveRun(std::vector<tagConfigTask> tasks, std::string from, std::string to,
             std::optional<PendingMove> pending, IMoveBook& book, CTerminalView& view,
             DoneHandler done);
    // Stops the move and waits for its thread (one read of a few megabytes).
    ~CMoveRun() override;
    CMoveRun(const CMoveRun&) = delete;
    CMoveRun& operator=(const CMoveRun&) = delete;

private:
    void OnMoveProgress(const MoveProgress& progress) override;
    void OnMoveDone(const MoveResult& result) override;
    void OnUiThread(std::function<void(CMoveRun&)> work);
    void ShowProgress(const MoveProgress& progress);

    CTerminalView& m_view;
    DoneHandler m_done;
    int m_lastTenth = -1;
    std::shared_ptr<CMoveRun*> m_alive;  // reset by the destructor
    std::unique_ptr<CGameMove> m_move;
};

// The progress line: bar, bytes, speed, remaining time.
std::string MoveProgressLine(const MoveProgress& progress);

}  // namespace ferrovane::cli
