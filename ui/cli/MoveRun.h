// `ferrovane-cli move`, and a move an earlier run left unfinished: presents a
// move of the game (the shared CGameMoveRun, which moves and books it) on the
// terminal: bytes, speed and remaining time, one line rewritten in place on a
// terminal, a line per tenth of the bytes otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/cli/TerminalView.h"
#include "ui/common/GameMoveRun.h"

namespace ferrovane::cli {

class CMoveRun : private IGameMovePresenter {
public:
    using DoneHandler = std::function<void(const MoveResult&)>;

    // Starts at once; `done` is called on the UI thread at the end (not
    // after a stop), from the run itself: the run must outlive the call.
    CMoveRun(CTerminalView& view, std::string from, std::string to,
             std::optional<PendingMove> pending, DoneHandler done);
    CMoveRun(const CMoveRun&) = delete;
    CMoveRun& operator=(const CMoveRun&) = delete;

    // The move under way is one an earlier run left.
    bool Finishing() const { return m_finishing; }

private:
    void OnMoveProgress(const MoveProgress& progress) override;
    void OnMoveDone(const MoveResult& result) override { m_done(result); }

    CTerminalView& m_view;
    DoneHandler m_done;
    bool m_finishing;
    int m_lastTenth = -1;
    std::unique_ptr<CGameMoveRun> m_move;  // last: stops before the rest goes
};

// The move's progress line: bar, bytes, speed, remaining time.
std::string MoveProgressLine(const MoveProgress& progress);

}  // namespace ferrovane::cli
