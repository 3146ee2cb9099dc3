// `ferrovane-cli move`, and a move an earlier run left unfinished: presents a
// move of the game (the shared CGameMoveRun, which moves and books it) on the
// terminal: bytes, speed and remaining time, one line rewritten in place on a
// terminal, a line per tenth of the bytes otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/cli/ExitCodes.h"
#include "ui/cli/TerminalView.h"
#include "ui/common/GameMoveRun.h"

namespace ferrovane::cli {

// What follows a move that ended: the start's steps go on (a move an earlier
// run left, now done), the run leaves with an exit code, or nothing (a quit
// stopped it and says the rest).
struct MoveEnd {
    enum class Next { GoOn, Quit, Nothing } next = Next::Nothing;
    int exitCode = kExitOk;
};

class CMoveRun : private IGameMovePresenter {
public:
    using DoneHandler = std::function<void(const MoveResult&)>;

    // Says what it moves and starts at once; `done` is called on the UI
    // thread at the end (not after a stop), from the run itself: the run
    // must outlive the call.
    CMoveRun(CTerminalView& view, std::string from, std::string to,
             std::optional<PendingMove> pending, DoneHandler done);
    CMoveRun(const CMoveRun&) = delete;
    CMoveRun& operator=(const CMoveRun&) = delete;

    // Says how the move ended, and what follows.
    MoveEnd Conclude(const MoveResult& result) const;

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
