// A move of the game, once for every front end: CGameMove on its own thread
// with the configuration module's booking (config/ConfigFacade.h), its calls
// handed to the UI thread. A front end only presents what its presenter is
// told; all calls come on the UI thread while the run lives. Progress is
// coalesced: at most one report waits for the UI thread, with the latest
// figures.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/GameMove.h"
#include "platform/UiThreadCall.h"

namespace ferrovane {

class IGameMovePresenter {
public:
    virtual ~IGameMovePresenter() = default;
    virtual void OnMoveProgress(const MoveProgress& progress) = 0;
    // Once, at the end (never after a stop).
    virtual void OnMoveDone(const MoveResult& result) = 0;
};

class CGameMoveRun : private IMoveObserver {
public:
    // Starts at once: the game of `from` to `to`; `pending` is the booked
    // move this one finishes, if any.
    CGameMoveRun(IGameMovePresenter& presenter, std::string from, std::string to,
                 std::optional<PendingMove> pending);
    // Stops the move and waits for its thread (one read of a few megabytes);
    // the same move goes on at the next start. Nothing more reaches the presenter.
    ~CGameMoveRun() override;
    CGameMoveRun(const CGameMoveRun&) = delete;
    CGameMoveRun& operator=(const CGameMoveRun&) = delete;

private:
    void OnMoveProgress(const MoveProgress& progress) override;
    void OnMoveDone(const MoveResult& result) override;

    IGameMovePresenter& m_presenter;
    std::mutex m_latestLock;
    MoveProgress m_latest;  // under m_latestLock
    std::atomic<bool> m_progressQueued{false};
    platform::CUiCallQueue m_ui;  // before the move: its thread posts here
    std::unique_ptr<CGameMove> m_move;
};

}  // namespace ferrovane
